// The curl reactor: one background thread that owns a curl multi handle and
// drives every transfer of the process, so that a call waiting on the network
// holds no thread of the asynchronous runtime.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace vaxel::tolva {

// One transfer: a configured easy handle and what to do when it ends.
class Transfer {
 public:
  virtual ~Transfer() = default;
  virtual CURL* easy() const = 0;
  // Runs on the reactor thread once, after the easy handle has left the multi
  // handle; the transfer is destroyed right after.
  virtual void finish(CURLcode result) = 0;
};

// Hands the transfer to the reactor thread (started on first use). From here
// on the easy handle belongs to that thread.
void start_transfer(std::unique_ptr<Transfer> transfer);

}  // namespace vaxel::tolva
