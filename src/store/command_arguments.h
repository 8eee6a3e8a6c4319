#pragma once
// The store's records as command arguments: a `Settings` or
// `SavedConnection` parameter of a command body is read by its record
// reader, whose texts the dispatcher puts in its frame unchanged.
#include "core/arg_reader.h"
#include "store/saved_connection.h"
#include "store/settings.h"

namespace velnorix {

template <>
struct ArgReader<store::Settings> {
  static Result<store::Settings> read(const json::Value& v) { return store::settings_from_json(v); }
};

template <>
struct ArgReader<store::SavedConnection> {
  static Result<store::SavedConnection> read(const json::Value& v) { return store::saved_connection_from_json(v); }
};

}  // namespace velnorix
