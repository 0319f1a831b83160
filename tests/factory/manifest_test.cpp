// The manifest and CSV texts, writing them, and reading a manifest back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/json.hpp"
#include "factory/factory.hpp"
#include "support/tempdir.hpp"

namespace vaxel::factory {
namespace {

using test::file_mode;
using test::read_file;
using test::TempDir;
using test::write_file;

// This fills the five device fields in the order the manifest writes them.
FactoryDevice device(std::string id, std::string serial, std::string pub, std::string label,
                     std::string priv) {
  FactoryDevice d;
  d.device_id = std::move(id);
  d.factory_serial = std::move(serial);
  d.public_key = std::move(pub);
  d.label = std::move(label);
  d.private_key = std::move(priv);
  return d;
}

// The second label holds a comma and a space, which shows that the CSV does not quote its fields.
FactoryManifest two_devices() {
  FactoryManifest m;
  m.generated_at = "2024-05-01T12:00:00.250+00:00";
  m.tenant = "acme";
  m.devices.push_back(device("vaxel-VAXEL-000001", "VAXEL-000001", "PUB1", "VAXEL VAXEL-000001", "PRIV1"));
  m.devices.push_back(device("vaxel-VAXEL-000002", "VAXEL-000002", "PUB2", "Line A, bay 3", "PRIV2"));
  return m;
}

// Members are set in the order encode_manifest writes them, so json::pretty of this value serves
// as the reference text. The comparison relies on OrderedJson keeping insertion order.
OrderedJson as_json(const FactoryManifest& m) {
  OrderedJson j;
  j["version"] = m.version;
  j["generated_at"] = m.generated_at;
  j["tenant"] = m.tenant;
  // devices is set to an empty array explicitly, so a manifest with no devices prints "devices":
  // [] as the empty case expects.
  j["devices"] = OrderedJson::array();
  for (const auto& d : m.devices) {
    OrderedJson e;
    e["device_id"] = d.device_id;
    e["factory_serial"] = d.factory_serial;
    e["public_key"] = d.public_key;
    e["label"] = d.label;
    e["private_key"] = d.private_key;
    j["devices"].push_back(e);
  }
  return j;
}

// A failing ASSERT_EQ on the sizes returns only from this helper, so the loop never indexes past
// the shorter list.
void expect_same(const FactoryManifest& a, const FactoryManifest& b) {
  EXPECT_EQ(a.version, b.version);
  EXPECT_EQ(a.generated_at, b.generated_at);
  EXPECT_EQ(a.tenant, b.tenant);
  ASSERT_EQ(a.devices.size(), b.devices.size());
  for (std::size_t i = 0; i < a.devices.size(); ++i) {
    EXPECT_EQ(a.devices[i].device_id, b.devices[i].device_id);
    EXPECT_EQ(a.devices[i].factory_serial, b.devices[i].factory_serial);
    EXPECT_EQ(a.devices[i].public_key, b.devices[i].public_key);
    EXPECT_EQ(a.devices[i].label, b.devices[i].label);
    EXPECT_EQ(a.devices[i].private_key, b.devices[i].private_key);
  }
}

// Two-space indent, members in a fixed order (version, generated_at, tenant, devices, then each
// device's five fields) and no final line feed.
TEST(ManifestText, LayoutByteForByte) {
  EXPECT_EQ(encode_manifest(two_devices()),
            "{\n"
            "  \"version\": 1,\n"
            "  \"generated_at\": \"2024-05-01T12:00:00.250+00:00\",\n"
            "  \"tenant\": \"acme\",\n"
            "  \"devices\": [\n"
            "    {\n"
            "      \"device_id\": \"vaxel-VAXEL-000001\",\n"
            "      \"factory_serial\": \"VAXEL-000001\",\n"
            "      \"public_key\": \"PUB1\",\n"
            "      \"label\": \"VAXEL VAXEL-000001\",\n"
            "      \"private_key\": \"PRIV1\"\n"
            "    },\n"
            "    {\n"
            "      \"device_id\": \"vaxel-VAXEL-000002\",\n"
            "      \"factory_serial\": \"VAXEL-000002\",\n"
            "      \"public_key\": \"PUB2\",\n"
            "      \"label\": \"Line A, bay 3\",\n"
            "      \"private_key\": \"PRIV2\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

// The manifest writer is hand-made; the JSON printer is the reference for
// layout and escaping, awkward strings included.
TEST(ManifestText, AgreesWithThePrettyPrinter) {
  // The version is set to the largest 32-bit value, and the tenant contains every short JSON
  // escape plus "/".
  FactoryManifest awkward = two_devices();
  awkward.version = 4294967295u;
  awkward.tenant = "quote \" backslash \\ slash / tab \t nl \n cr \r bs \b ff \f";
  // The NUL is appended as a char because a string literal would end there. This label also covers
  // the other control bytes and DEL.
  awkward.devices[0].label = std::string("ctl \x01\x1f del \x7f nul ") + '\0' + " end";
  awkward.devices[1].label = "Zürich 東京 😀 \u2028";
  // Bytes that are not valid UTF-8 must come out exactly as the pretty printer writes them.
  awkward.devices[1].device_id = "broken \xff\xc3 utf-8";
  // In a default manifest only generated_at is set. The expected text shows that version defaults
  // to 1 and tenant to "".
  FactoryManifest empty;
  empty.generated_at = "x";
  for (const FactoryManifest* m : {&awkward, &empty}) {
    EXPECT_EQ(encode_manifest(*m), json::pretty(as_json(*m)));
  }
  EXPECT_EQ(encode_manifest(empty),
            "{\n  \"version\": 1,\n  \"generated_at\": \"x\",\n  \"tenant\": \"\",\n"
            "  \"devices\": []\n}");
}

// There is a header, then one line per device, with fields joined by commas and no quoting, so
// "Line A, bay 3" adds a field. No line feed follows the last line, and an empty manifest gives
// the header alone.
TEST(PubkeyCsv, LinesUnquotedWithoutFinalLineFeed) {
  EXPECT_EQ(encode_pubkey_csv(two_devices()),
            "device_id,factory_serial,public_key,label\n"
            "vaxel-VAXEL-000001,VAXEL-000001,PUB1,VAXEL VAXEL-000001\n"
            "vaxel-VAXEL-000002,VAXEL-000002,PUB2,Line A, bay 3");
  EXPECT_EQ(encode_pubkey_csv(FactoryManifest{}), "device_id,factory_serial,public_key,label");
}

TEST(WriteManifest, OwnerOnlyAlsoOverALooserFile) {
  TempDir dir;
  // With umask 0, the 0600 must come from write_manifest itself. The 0644 file shows that an
  // existing file is also narrowed, and its content replaced.
  const mode_t old = ::umask(0);
  ASSERT_TRUE(write_manifest(dir / "new.json", two_devices()));
  write_file(dir / "old.json", "old");
  ::chmod((dir / "old.json").c_str(), 0644);
  ASSERT_TRUE(write_manifest(dir / "old.json", two_devices()));
  ::umask(old);
  EXPECT_EQ(file_mode(dir / "new.json"), 0600u);
  EXPECT_EQ(file_mode(dir / "old.json"), 0600u);
  EXPECT_EQ(read_file(dir / "old.json"), encode_manifest(two_devices()));
}

TEST(ExportCsv, NewFileFollowsUmaskExistingKeepsItsMode) {
  TempDir dir;
  // A new CSV gets 0666 minus the umask: 0666 & ~027 = 0640. An existing file keeps its own mode,
  // here 0604, while its content is replaced.
  const mode_t old = ::umask(027);
  ASSERT_TRUE(export_pubkey_csv(two_devices(), dir / "new.csv"));
  ::umask(old);
  EXPECT_EQ(file_mode(dir / "new.csv"), 0640u);
  write_file(dir / "old.csv", "old");
  ::chmod((dir / "old.csv").c_str(), 0604);
  ASSERT_TRUE(export_pubkey_csv(two_devices(), dir / "old.csv"));
  EXPECT_EQ(file_mode(dir / "old.csv"), 0604u);
  EXPECT_EQ(read_file(dir / "old.csv"), encode_pubkey_csv(two_devices()));
}

// The manifest error names the path, while the CSV error says only "write csv".
TEST(WriteManifest, MissingDirectoryNamesThePath) {
  TempDir dir;
  const auto path = dir / "absent" / "m.json";
  auto s = write_manifest(path, two_devices());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().plain(), "write " + path.string() + ": No such file or directory (os error 2)");
  auto c = export_pubkey_csv(two_devices(), path);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().plain(), "write csv: No such file or directory (os error 2)");
}

TEST(LoadManifest, ReadsBackWhatWasWritten) {
  TempDir dir;
  // The label with quotes makes the round trip cover escaping as well as every field.
  auto written = batch(3, "P", "acme", "Line \"A\"", 5);
  ASSERT_TRUE(written);
  ASSERT_TRUE(write_manifest(dir / "m.json", *written));
  auto read = load_manifest(dir / "m.json");
  ASSERT_TRUE(read) << read.error().plain();
  expect_same(*read, *written);
}

// Whitespace around the object, unknown members at both levels and any member order are accepted,
// a missing label becomes "", and version 7 is taken as it is.
TEST(LoadManifest, LenientWhereItMayBe) {
  TempDir dir;
  write_file(
      dir / "m.json",
      " \n{\"extra\": [1, {\"x\": null}], \"devices\": [{\"private_key\": \"K\", \"device_id\": \"D\", "
      "\"factory_serial\": \"S\", \"public_key\": \"P\", \"more\": 1}], \"tenant\": \"t\", "
      "\"generated_at\": \"whenever\", \"version\": 7}\n\t ");
  auto m = load_manifest(dir / "m.json");
  ASSERT_TRUE(m) << m.error().plain();
  EXPECT_EQ(m->version, 7u);
  EXPECT_EQ(m->generated_at, "whenever");
  ASSERT_EQ(m->devices.size(), 1u);
  EXPECT_EQ(m->devices[0].label, "");
  EXPECT_EQ(m->devices[0].private_key, "K");
}

// Each rejected text must give a message that starts with want_start and carries a " at line "
// position. No message may contain the private key text "K", even when the key is present and the
// error lies elsewhere.
TEST(LoadManifest, StrictWhereItMustBe) {
  const std::string device =
      R"({"device_id": "D", "factory_serial": "S", "public_key": "P", "private_key": "K"})";
  const std::string head = R"({"version": 1, "generated_at": "g", "tenant": "t", "devices": [)";
  struct Case {
    const char* name;
    std::string text;
    std::string want_start;  // the message up to " at line ..."
  } cases[] = {
      {"device without private_key",
       head + R"({"device_id": "D", "factory_serial": "S", "public_key": "P"}]})",
       "parse manifest: missing field `private_key`"},
      {"no devices member", R"({"version": 1, "generated_at": "g", "tenant": "t"})",
       "parse manifest: missing field `devices`"},
      {"null label",
       head + R"({"device_id": "D", "factory_serial": "S", "public_key": "P", "label": null, )"
              R"("private_key": "K"}]})",
       "parse manifest: invalid type: null"},
      {"duplicate tenant",
       R"({"version": 1, "generated_at": "g", "tenant": "t", "tenant": "u", "devices": []})",
       "parse manifest: duplicate field `tenant`"},
      {"negative version", R"({"version": -1, "generated_at": "g", "tenant": "t", "devices": []})",
       "parse manifest: invalid value"},
      {"version above 32 bits",
       R"({"version": 4294967296, "generated_at": "g", "tenant": "t", "devices": []})",
       "parse manifest: invalid value"},
      {"numeric device_id",
       head + R"({"device_id": 5, "factory_serial": "S", "public_key": "P", )"
              R"("private_key": "K"}]})",
       "parse manifest: invalid type"},
      {"trailing text", head + device + "]} x", "parse manifest: trailing characters"},
      {"not an object", "[]", "parse manifest: invalid type"},
      {"empty file", "", "parse manifest: "},
  };
  // All cases overwrite the same file in one directory.
  TempDir dir;
  for (const auto& c : cases) {
    write_file(dir / "m.json", c.text);
    auto m = load_manifest(dir / "m.json");
    ASSERT_FALSE(m) << c.name;
    const std::string msg = m.error().plain();
    EXPECT_EQ(msg.rfind(c.want_start, 0), 0u) << c.name << ": " << msg;
    EXPECT_NE(msg.find(" at line "), std::string::npos) << c.name << ": " << msg;
    EXPECT_EQ(msg.find("\"K\""), std::string::npos) << "no key text in messages";
  }
}

// Bytes that are not UTF-8 are rejected when the file is read, before parsing, and the message
// names the path. A missing file gives the OS error, also with the path.
TEST(LoadManifest, ReadErrorsNameThePath) {
  TempDir dir;
  write_file(dir / "latin1.json", "{\"tenant\": \"Z\xfcrich\"}");
  auto bad = load_manifest(dir / "latin1.json");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().plain(),
            "read " + (dir / "latin1.json").string() + ": stream did not contain valid UTF-8");
  auto missing = load_manifest(dir / "absent.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().plain(),
            "read " + (dir / "absent.json").string() + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vaxel::factory
