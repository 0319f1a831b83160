// Starts the development Tolva on a free port for a test and stops it after.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace vaxel::test {

class DevTolva {
 public:
  explicit DevTolva(std::vector<std::string> flags = {}) {
    // The listening line goes to standard output; Child reads standard error.
    std::vector<std::string> args{"-c", "exec \"$0\" \"$@\" 1>&2", tolva_dev_bin(), "--port", "0"};
    args.insert(args.end(), flags.begin(), flags.end());
    child_ = std::make_unique<Child>("/bin/sh", args);
    const std::string prefix = "tolva-dev listening on ";
    auto line = child_->read_err_line();
    if (line && line->starts_with(prefix)) url_ = line->substr(prefix.size());
  }

  // "http://127.0.0.1:PORT", empty if the server did not start.
  const std::string& url() const { return url_; }
  void kill() { child_->kill_and_wait(); }

 private:
  std::unique_ptr<Child> child_;
  std::string url_;
};

}  // namespace vaxel::test
