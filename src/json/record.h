#pragma once
// Records read and written through a table of their fields.
//
// A record is a plain struct; its table names the record (as messages name
// it: "struct WindowBounds"), and lists its fields in field order: the JSON
// key, the member, the kind of value and what an absent key means. One table
// serves every road:
//   - table.read(value): from a JSON value (a command argument, the merged
//     settings). Entries are met in the value's key order (ascending bytes);
//     errors carry no position.
//   - table.read_text(text) / table.read_array_text(text): straight from
//     JSON text (connections.json). Entries are met in text order, a key
//     given twice is "duplicate field `k`", an unknown key's value is only
//     checked for syntax (at any depth), extra elements of the array form are
//     "trailing characters", and every error carries its line and column.
//   - table.write(writer, rec) / to_compact / to_pretty: an object with the
//     keys in field order (fields marked omit_if_... may be left out);
//     table.to_value(rec): an object Value holding every field, absent
//     optional ones as null.
// Both reads accept the object form and the array form (the field values in
// field order); any other value is "invalid type: ..., expected struct X".
//
// Example:
//   struct WindowBounds {
//     std::int32_t x = 0, y = 0;
//     std::uint32_t width = 0, height = 0;
//   };
//   const json::RecordTable<WindowBounds>& window_bounds_table() {
//     using namespace json;
//     static const RecordTable<WindowBounds> table("WindowBounds", {
//         field("x", &WindowBounds::x, kind::i32()),
//         field("y", &WindowBounds::y, kind::i32()),
//         field("width", &WindowBounds::width, kind::u32()),
//         field("height", &WindowBounds::height, kind::u32()),
//     });
//     return table;
//   }
//   Result<WindowBounds> b = window_bounds_table().read(value);
//       // value {"x": 1} -> "missing field `y`"
//   Result<WindowBounds, json::ReadError> t =
//       window_bounds_table().read_text(R"({"x":1,"y":2,"width":3,"height":4})");
//       // t.err().text() would be e.g. "invalid value: integer `-1`,
//       // expected u32 at line 1 column 27"
//   std::string pretty = window_bounds_table().to_pretty(*b);
//
// A table nests another with kind::record(other_table()) and lists with
// kind::list_of(kind). Presences:
//   field(key, &R::m, kind)                 required: absent is "missing
//                                           field `key`"
//   optional_field(key, &R::m, kind)        m is std::optional<..>: absent or
//                                           null is none; still required in
//                                           the array form
//   optional_field(key, &R::m, kind, ArrayForm::may_end)
//                                           as above, and the array form may
//                                           end before it (none)
//   default_field(key, &R::m, kind, dflt)   absent (and an array form ending
//                                           before it) gives dflt; null is
//                                           read by the kind, so it fails
//                                           unless the kind is optional_of
// Writing: field(...).omit_if_none() leaves a none optional field out,
// default_field(...).omit_if_default() leaves the field out while it equals
// its default.
//
// Define each table as a function-local static (as above), so a table that
// nests another is never built before it. A record type must be default
// constructible; it may have at most 64 fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "json/reader.h"
#include "json/text_reader.h"
#include "json/value.h"
#include "json/value_rules.h"
#include "json/writer.h"

namespace velnorix::json {

template <class R>
class RecordTable;

// Field kinds: what a field accepts, how it is written. Each kind has a
// `type` (the member's type) and reads from a Value or from a TextReader.
namespace kind {

template <class T, Result<T> (*Rule)(const Value&)>
struct Scalar {
  using type = T;
  std::string_view expectation;

  Status from_value(const Value& v, T& out) const {
    auto r = Rule(v);
    if (!r) return std::move(r).err();
    out = std::move(r).value();
    return ok_status();
  }
  bool from_text(TextReader& in, T& out) const {
    Value v;
    if (!in.read_scalar(v, expectation)) return false;
    auto r = Rule(v);
    if (!r) return in.fail_here(std::move(r).err().text);
    out = std::move(r).value();
    return true;
  }
  void write(Writer& w, const T& v) const {
    if constexpr (std::is_same_v<T, std::string>) w.string(v);
    else if constexpr (std::is_same_v<T, bool>) w.boolean(v);
    else if constexpr (std::is_signed_v<T>) w.integer(v);
    else w.uint(v);
  }
  Value to_value(const T& v) const {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool>) return Value(v);
    else if constexpr (std::is_signed_v<T>) return Value(static_cast<std::int64_t>(v));
    else return Value(static_cast<std::uint64_t>(v));
  }
};

using Text = Scalar<std::string, &read_string>;
using Bool = Scalar<bool, &read_bool>;
using U8 = Scalar<std::uint8_t, &read_u8>;
using U16 = Scalar<std::uint16_t, &read_u16>;
using U32 = Scalar<std::uint32_t, &read_u32>;
using U64 = Scalar<std::uint64_t, &read_u64>;
using I32 = Scalar<std::int32_t, &read_i32>;

inline Text text() { return {"a string"}; }
inline Bool boolean() { return {"a boolean"}; }
inline U8 u8() { return {"u8"}; }
inline U16 u16() { return {"u16"}; }
inline U32 u32() { return {"u32"}; }
inline U64 u64() { return {"u64"}; }
inline I32 i32() { return {"i32"}; }

// A JSON array whose elements each read as `element` ("a sequence").
template <class K>
struct List {
  using type = std::vector<typename K::type>;
  K element;

  Status from_value(const Value& v, type& out) const {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    if (v.is_byte_array()) return from_value(Value(v.items()), out);
    type items;
    items.reserve(v.as_array().size());
    for (const Value& e : v.as_array()) {
      typename K::type item{};
      if (auto s = element.from_value(e, item); !s) return s;
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return ok_status();
  }
  bool from_text(TextReader& in, type& out) const {
    if (!in.open("[", "a sequence")) return false;
    type items;
    bool first = true, more = false;
    for (;;) {
      if (!in.next_element(first, more)) return false;
      if (!more) break;
      typename K::type item{};
      if (!element.from_text(in, item)) return false;
      items.push_back(std::move(item));
    }
    if (!in.close_array()) return false;
    out = std::move(items);
    return true;
  }
  void write(Writer& w, const type& v) const {
    w.begin_array();
    for (const auto& e : v) element.write(w, e);
    w.end_array();
  }
  Value to_value(const type& v) const {
    Array a;
    a.reserve(v.size());
    for (const auto& e : v) a.push_back(element.to_value(e));
    return Value(std::move(a));
  }
};

// null, or what `inner` accepts (errors and expectation are the inner's).
template <class K>
struct Optional {
  using type = std::optional<typename K::type>;
  K inner;

  Status from_value(const Value& v, type& out) const {
    if (v.is_null()) {
      out.reset();
      return ok_status();
    }
    typename K::type x{};
    if (auto s = inner.from_value(v, x); !s) return s;
    out = std::move(x);
    return ok_status();
  }
  bool from_text(TextReader& in, type& out) const {
    if (in.take_null()) {
      out.reset();
      return true;
    }
    if (in.failed()) return false;
    typename K::type x{};
    if (!inner.from_text(in, x)) return false;
    out = std::move(x);
    return true;
  }
  void write(Writer& w, const type& v) const {
    if (v) inner.write(w, *v);
    else w.null();
  }
  Value to_value(const type& v) const { return v ? inner.to_value(*v) : Value(); }
};

// A nested record, object or array form ("struct X").
template <class R>
struct Record {
  using type = R;
  const RecordTable<R>* table;

  Status from_value(const Value& v, R& out) const { return table->read_into(v, out); }
  bool from_text(TextReader& in, R& out) const { return table->read_into(in, out); }
  void write(Writer& w, const R& v) const { table->write(w, v); }
  Value to_value(const R& v) const { return table->to_value(v); }
};

// An enumeration whose values are 0 .. names.size()-1 of E, written as their
// names ("string or map"; see read_enum). From text the value is parsed
// whole, then read by the value rules.
template <class E>
struct Enumeration {
  using type = E;
  std::span<const std::string_view> names;

  Status from_value(const Value& v, E& out) const {
    auto r = read_enum(v, names);
    if (!r) return std::move(r).err();
    out = static_cast<E>(*r);
    return ok_status();
  }
  bool from_text(TextReader& in, E& out) const {
    in.peek();
    const std::size_t start = in.offset();
    Value v;
    if (!in.parse_value(v)) return false;
    auto r = read_enum(v, names);
    if (!r) {
      if (v.is_array() || v.is_object()) return in.fail_at(std::move(r).err().text, start);
      return in.fail_here(std::move(r).err().text);
    }
    out = static_cast<E>(*r);
    return true;
  }
  void write(Writer& w, const E& v) const { w.string(names[static_cast<std::size_t>(v)]); }
  Value to_value(const E& v) const { return Value(names[static_cast<std::size_t>(v)]); }
};

// Any JSON value, kept as it came (null included); never fails except on
// syntax. From text its nesting counts towards the limit.
struct Opaque {
  using type = Value;

  Status from_value(const Value& v, Value& out) const {
    out = v;
    return ok_status();
  }
  bool from_text(TextReader& in, Value& out) const { return in.parse_value(out); }
  void write(Writer& w, const Value& v) const { w.value(v); }
  Value to_value(const Value& v) const { return v; }
};

template <class K>
List<K> list_of(K element) {
  return List<K>{std::move(element)};
}
template <class K>
Optional<K> optional_of(K inner) {
  return Optional<K>{std::move(inner)};
}
template <class R>
Record<R> record(const RecordTable<R>& table) {
  return Record<R>{&table};
}
// `names` must outlive the table (a static array).
template <class E>
Enumeration<E> enumeration(std::span<const std::string_view> names) {
  return Enumeration<E>{names};
}
inline Opaque opaque() { return {}; }

}  // namespace kind

enum class Presence { required, optional, optional_may_end, defaulted };
enum class ArrayForm { required, may_end };

namespace detail {

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

template <class R>
struct FieldBase {
  std::string key;
  Presence presence = Presence::required;
  // Writers leave the field out while this answers true.
  std::function<bool(const R&)> omit;
  // Read and written in the object form only; the array form ends before it.
  bool object_only = false;

  virtual ~FieldBase() = default;
  virtual Status from_value(R& rec, const Value& v) const = 0;
  virtual bool from_text(R& rec, TextReader& in) const = 0;
  // The value of an absent key: none or the default.
  virtual void set_absent(R& rec) const = 0;
  virtual void write(Writer& w, const R& rec) const = 0;
  virtual Value to_value(const R& rec) const = 0;
};

template <class R, class K>
struct FieldImpl final : FieldBase<R> {
  using M = typename K::type;
  M R::*member;
  K kind;
  std::optional<M> default_value;

  FieldImpl(M R::*m, K k) : member(m), kind(std::move(k)) {}

  Status from_value(R& rec, const Value& v) const override { return kind.from_value(v, rec.*member); }
  bool from_text(R& rec, TextReader& in) const override { return kind.from_text(in, rec.*member); }
  void set_absent(R& rec) const override {
    if (default_value) {
      rec.*member = *default_value;
    } else if constexpr (is_optional_v<M>) {
      (rec.*member).reset();
    }
  }
  void write(Writer& w, const R& rec) const override { kind.write(w, rec.*member); }
  Value to_value(const R& rec) const override { return kind.to_value(rec.*member); }
};

}  // namespace detail

// One entry of a table, type-erased.
template <class R>
class Field {
 public:
  explicit Field(std::shared_ptr<detail::FieldBase<R>> impl) : impl_(std::move(impl)) {}
  const std::shared_ptr<detail::FieldBase<R>>& impl() const { return impl_; }

 private:
  std::shared_ptr<detail::FieldBase<R>> impl_;
};

// What field(), optional_field() and default_field() make; converts to
// Field<R> and can be marked for writing first.
template <class R, class K>
class FieldBuilder {
 public:
  explicit FieldBuilder(std::shared_ptr<detail::FieldImpl<R, K>> impl) : impl_(std::move(impl)) {}
  operator Field<R>() const { return Field<R>(impl_); }

  // Writers leave the field out while it holds no value (optional fields).
  FieldBuilder omit_if_none() const {
    static_assert(detail::is_optional_v<typename K::type>, "omit_if_none needs an optional field");
    auto member = impl_->member;
    impl_->omit = [member](const R& rec) { return !(rec.*member).has_value(); };
    return *this;
  }
  // A field added to a record after its array form was fixed: read and
  // written in the object form, never an element of the array form, so
  // arrays of the record read as before. Such fields come last and need a
  // default.
  FieldBuilder object_only() const {
    impl_->object_only = true;
    return *this;
  }
  // Writers leave the field out while it equals its default.
  FieldBuilder omit_if_default() const {
    auto* impl = impl_.get();
    impl_->omit = [impl](const R& rec) { return impl->default_value && rec.*(impl->member) == *impl->default_value; };
    return *this;
  }

 private:
  std::shared_ptr<detail::FieldImpl<R, K>> impl_;
};

template <class R, class M, class K>
FieldBuilder<R, K> field(std::string_view key, M R::*member, K kind) {
  static_assert(std::is_same_v<M, typename K::type>, "member type does not match the field kind");
  auto f = std::make_shared<detail::FieldImpl<R, K>>(member, std::move(kind));
  f->key = std::string(key);
  f->presence = Presence::required;
  return FieldBuilder<R, K>(std::move(f));
}

template <class R, class M, class K>
FieldBuilder<R, kind::Optional<K>> optional_field(std::string_view key, std::optional<M> R::*member, K kind,
                                                  ArrayForm array_form = ArrayForm::required) {
  static_assert(std::is_same_v<M, typename K::type>, "member type does not match the field kind");
  auto f = std::make_shared<detail::FieldImpl<R, kind::Optional<K>>>(member, kind::optional_of(std::move(kind)));
  f->key = std::string(key);
  f->presence = array_form == ArrayForm::may_end ? Presence::optional_may_end : Presence::optional;
  return FieldBuilder<R, kind::Optional<K>>(std::move(f));
}

template <class R, class M, class K, class D>
FieldBuilder<R, K> default_field(std::string_view key, M R::*member, K kind, D default_value) {
  static_assert(std::is_same_v<M, typename K::type>, "member type does not match the field kind");
  auto f = std::make_shared<detail::FieldImpl<R, K>>(member, std::move(kind));
  f->key = std::string(key);
  f->presence = Presence::defaulted;
  f->default_value = M(std::move(default_value));
  return FieldBuilder<R, K>(std::move(f));
}

template <class R>
class RecordTable {
 public:
  RecordTable(std::string_view name, std::initializer_list<Field<R>> fields)
      : name_(name), expectation_("struct " + std::string(name)) {
    for (const auto& f : fields) fields_.push_back(f.impl());
    if (fields_.size() > 64) std::abort();  // the seen-set below is one word
    while (array_size_ < fields_.size() && !fields_[array_size_]->object_only) ++array_size_;
    for (std::size_t i = array_size_; i < fields_.size(); ++i)
      if (!fields_[i]->object_only || fields_[i]->presence != Presence::defaulted) std::abort();
  }
  RecordTable(const RecordTable&) = delete;
  RecordTable& operator=(const RecordTable&) = delete;

  std::string_view name() const { return name_; }
  std::size_t size() const { return fields_.size(); }

  // From a JSON value (value rules; errors without position).
  Result<R> read(const Value& v) const {
    R rec{};
    if (auto s = read_into(v, rec); !s) return std::move(s).err();
    return rec;
  }
  // A whole text holding one record.
  Result<R, ReadError> read_text(std::string_view text) const {
    TextReader in(text);
    R rec{};
    if (!read_into(in, rec) || !in.finish()) return in.error();
    return rec;
  }
  // A whole text that must be one JSON array of records, in text order. A
  // top value of another type is "invalid type: map, expected a sequence"
  // (and so on); one bad record fails the whole list.
  Result<std::vector<R>, ReadError> read_array_text(std::string_view text) const {
    TextReader in(text);
    std::vector<R> list;
    if (!in.open("[", "a sequence")) return in.error();
    bool first = true, more = false;
    for (;;) {
      if (!in.next_element(first, more)) return in.error();
      if (!more) break;
      R rec{};
      if (!read_into(in, rec)) return in.error();
      list.push_back(std::move(rec));
    }
    if (!in.close_array() || !in.finish()) return in.error();
    return list;
  }

  void write(Writer& w, const R& rec) const {
    w.begin_object();
    for (const auto& f : fields_) {
      if (f->omit && f->omit(rec)) continue;
      w.key(f->key);
      f->write(w, rec);
    }
    w.end_object();
  }
  std::string to_compact(const R& rec) const {
    std::string out;
    Writer w(out, Style::compact);
    write(w, rec);
    return out;
  }
  std::string to_pretty(const R& rec) const {
    std::string out;
    Writer w(out, Style::pretty);
    write(w, rec);
    return out;
  }
  // Every field, omission marks ignored; keys end up in ascending order.
  Value to_value(const R& rec) const {
    Object o;
    for (const auto& f : fields_) o.insert_or_assign(f->key, f->to_value(rec));
    return Value(std::move(o));
  }

  // The engines, also used by kind::Record for nested records.
  Status read_into(const Value& v, R& out) const {
    if (v.is_object()) {
      std::uint64_t seen = 0;
      for (const auto& [key, value] : v.as_object()) {
        const std::size_t i = find(key);
        if (i == npos) continue;
        if (auto s = fields_[i]->from_value(out, value); !s) return s;
        seen |= bit(i);
      }
      return finish_object(seen, out);
    }
    if (v.is_byte_array()) return read_into(Value(v.items()), out);
    if (v.is_array()) {
      const Array& a = v.as_array();
      for (std::size_t i = 0; i < array_size_; ++i) {
        if (i < a.size()) {
          if (auto s = fields_[i]->from_value(out, a[i]); !s) return s;
        } else if (may_end_array(*fields_[i])) {
          fields_[i]->set_absent(out);
        } else {
          return Error{too_short(i)};
        }
      }
      for (std::size_t i = array_size_; i < fields_.size(); ++i) fields_[i]->set_absent(out);
      if (a.size() > array_size_)
        return Error{"invalid length " + std::to_string(a.size()) + ", expected fewer elements in array"};
      return ok_status();
    }
    return invalid_type(v, expectation_);
  }

  bool read_into(TextReader& in, R& out) const {
    const int bracket = in.open("[{", expectation_);
    if (bracket == 0) return false;
    if (bracket == '{') {
      std::uint64_t seen = 0;
      bool first = true, more = false;
      std::string key;
      for (;;) {
        if (!in.next_key(first, more, key)) return false;
        if (!more) break;
        const std::size_t i = find(key);
        if (i == npos) {
          if (!in.colon() || !in.skip_value()) return false;
          continue;
        }
        if (seen & bit(i)) {
          in.peek();
          return in.fail_here("duplicate field `" + key + "`");
        }
        if (!in.colon() || !fields_[i]->from_text(out, in)) return false;
        seen |= bit(i);
      }
      if (!in.close_object()) return false;
      if (auto s = finish_object(seen, out); !s) return in.fail_here(std::move(s).err().text);
      return true;
    }
    bool first = true, more = true;
    for (std::size_t i = array_size_; i < fields_.size(); ++i) fields_[i]->set_absent(out);
    for (std::size_t i = 0; i < array_size_; ++i) {
      if (more && !in.next_element(first, more)) return false;
      if (more) {
        if (!fields_[i]->from_text(out, in)) return false;
      } else if (may_end_array(*fields_[i])) {
        fields_[i]->set_absent(out);
      } else {
        if (!in.close_array()) return false;
        return in.fail_here(too_short(i));
      }
    }
    return in.close_array();
  }

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  static std::uint64_t bit(std::size_t i) { return std::uint64_t{1} << i; }
  static bool may_end_array(const detail::FieldBase<R>& f) {
    return f.presence == Presence::defaulted || f.presence == Presence::optional_may_end;
  }

  std::size_t find(std::string_view key) const {
    for (std::size_t i = 0; i < fields_.size(); ++i)
      if (fields_[i]->key == key) return i;
    return npos;
  }
  std::string too_short(std::size_t i) const {
    return "invalid length " + std::to_string(i) + ", expected " + expectation_ + " with " +
           std::to_string(array_size_) + " elements";
  }
  // Unseen fields in field order: the first required one is the error.
  Status finish_object(std::uint64_t seen, R& out) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (seen & bit(i)) continue;
      if (fields_[i]->presence == Presence::required) return Error{"missing field `" + fields_[i]->key + "`"};
      fields_[i]->set_absent(out);
    }
    return ok_status();
  }

  std::string name_;
  std::string expectation_;
  std::vector<std::shared_ptr<detail::FieldBase<R>>> fields_;
  // The fields of the array form: all but the object-only ones at the end.
  std::size_t array_size_ = 0;
};

}  // namespace velnorix::json
