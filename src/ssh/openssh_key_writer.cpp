#include "ssh/openssh_key_writer.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace velnorix::ssh {

void WireWriter::u32(std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out_ += static_cast<char>((v >> shift) & 0xff);
}

void WireWriter::string(std::string_view bytes) {
  u32(static_cast<std::uint32_t>(bytes.size()));
  out_ += bytes;
}

void WireWriter::mpint(std::string_view magnitude) {
  while (!magnitude.empty() && magnitude.front() == '\0') magnitude.remove_prefix(1);
  std::string value;
  if (!magnitude.empty() && (static_cast<unsigned char>(magnitude.front()) & 0x80)) value += '\0';
  value += magnitude;
  string(value);
}

std::string base64_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string openssh_private_key_text(std::string_view public_blob, std::string_view private_fields,
                                     std::string_view comment) {
  std::uint32_t check = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&check), sizeof check);
  WireWriter secret;
  secret.u32(check);
  secret.u32(check);
  secret.raw(private_fields);
  secret.string(comment);
  for (char pad = 1; secret.bytes().size() % 8 != 0; ++pad) secret.raw(std::string_view(&pad, 1));

  WireWriter key;
  key.raw(std::string_view("openssh-key-v1\0", 15));
  key.string("none");
  key.string("none");
  key.string("");
  key.u32(1);
  key.string(public_blob);
  key.string(secret.bytes());

  const std::string encoded = base64_encode(key.bytes());
  std::string text = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (std::size_t i = 0; i < encoded.size(); i += 70) text += encoded.substr(i, 70) + "\n";
  text += "-----END OPENSSH PRIVATE KEY-----\n";
  return text;
}

}  // namespace velnorix::ssh
