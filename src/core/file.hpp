// Whole-file reads and crash-safe whole-file replacement. Errors carry the
// errno (Error::Kind::Os) so that callers add their own context.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vaxel::file {

// The whole file as bytes.
Result<std::string> read_all(const std::filesystem::path& path);

enum class Mode {
  // A new file gets 0666 reduced by the umask; a replaced one keeps its mode.
  Keep,
  // Owner read and write only, whatever the file had before.
  Secret,
};

// Replaces `path` atomically: writes a temporary file in the same directory
// (created 0600, so a secret is never readable by others), flushes it to
// disk, gives it its final mode, then renames it over `path`. On any failure
// the temporary file is removed and `path` is left as it was.
Status replace(const std::filesystem::path& path, std::string_view bytes, Mode mode);

// Creates `dir` with all missing parents (0777 reduced by the umask); an
// existing directory is fine.
Status create_dirs(const std::filesystem::path& dir);

// The path as text, ill-formed UTF-8 replaced by U+FFFD.
std::string display(const std::filesystem::path& path);

}  // namespace vaxel::file
