// The manifest and CSV texts.
#include <string>

#include "core/secret.hpp"
#include "core/text.hpp"
#include "factory/factory.hpp"

namespace vaxel::factory {
namespace {

// Hand-written rather than through the JSON library: the text holds every
// private key, so it is measured first and built in one buffer that is never
// reallocated, and the caller can wipe that single copy. The layout and the
// escaping are those of json::pretty (a test holds the two together).
template <class Sink>
void put_escaped(Sink& sink, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  sink.put('"');
  // Runs of characters that need no escape go in whole: every key and
  // identifier of a batch is one such run.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) continue;
    sink.put(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        sink.put("\\\"");
        break;
      case '\\':
        sink.put("\\\\");
        break;
      case '\b':
        sink.put("\\b");
        break;
      case '\f':
        sink.put("\\f");
        break;
      case '\n':
        sink.put("\\n");
        break;
      case '\r':
        sink.put("\\r");
        break;
      case '\t':
        sink.put("\\t");
        break;
      default:
        sink.put("\\u00");
        sink.put(kHex[(c >> 4) & 0xf]);
        sink.put(kHex[c & 0xf]);
    }
  }
  sink.put(s.substr(run));
  sink.put('"');
}

// Strings are UTF-8 when they come from the command line or a manifest read
// back; anything else is shown with U+FFFD, as the JSON printer would.
template <class Sink>
void put_string(Sink& sink, std::string_view s) {
  if (text::is_valid_utf8(s)) return put_escaped(sink, s);
  std::string lossy = text::lossy_utf8(s);
  put_escaped(sink, lossy);
  secure_wipe(lossy.data(), lossy.size());
}

template <class Sink>
void put_member(Sink& sink, std::string_view indent, std::string_view key, std::string_view value,
                bool last) {
  sink.put(indent);
  put_escaped(sink, key);
  sink.put(": ");
  put_string(sink, value);
  sink.put(last ? "\n" : ",\n");
}

template <class Sink>
void put_manifest(Sink& sink, const FactoryManifest& m) {
  sink.put("{\n  \"version\": ");
  sink.put(std::to_string(m.version));
  sink.put(",\n");
  put_member(sink, "  ", "generated_at", m.generated_at, false);
  put_member(sink, "  ", "tenant", m.tenant, false);
  if (m.devices.empty()) {
    sink.put("  \"devices\": []\n}");
    return;
  }
  sink.put("  \"devices\": [\n");
  for (std::size_t i = 0; i < m.devices.size(); ++i) {
    const FactoryDevice& d = m.devices[i];
    sink.put("    {\n");
    put_member(sink, "      ", "device_id", d.device_id, false);
    put_member(sink, "      ", "factory_serial", d.factory_serial, false);
    put_member(sink, "      ", "public_key", d.public_key, false);
    put_member(sink, "      ", "label", d.label, false);
    put_member(sink, "      ", "private_key", d.private_key, true);
    sink.put(i + 1 < m.devices.size() ? "    },\n" : "    }\n");
  }
  sink.put("  ]\n}");
}

struct Measure {
  std::size_t size = 0;
  void put(char) { ++size; }
  void put(std::string_view s) { size += s.size(); }
};

struct Append {
  std::string& out;
  void put(char c) { out.push_back(c); }
  void put(std::string_view s) { out.append(s); }
};

}  // namespace

std::string encode_manifest(const FactoryManifest& manifest) {
  Measure measure;
  put_manifest(measure, manifest);
  std::string out;
  out.reserve(measure.size);
  Append append{out};
  put_manifest(append, manifest);
  return out;
}

std::string encode_pubkey_csv(const FactoryManifest& manifest) {
  static constexpr std::string_view kHeader = "device_id,factory_serial,public_key,label";
  std::size_t size = kHeader.size();
  for (const FactoryDevice& d : manifest.devices)
    size += 4 + d.device_id.size() + d.factory_serial.size() + d.public_key.size() + d.label.size();
  std::string out;
  out.reserve(size);
  out.append(kHeader);
  // Values go in as they are: no quoting, no escaping.
  for (const FactoryDevice& d : manifest.devices) {
    out += '\n';
    out.append(d.device_id).append(",").append(d.factory_serial).append(",");
    out.append(d.public_key).append(",").append(d.label);
  }
  return out;
}

}  // namespace vaxel::factory
