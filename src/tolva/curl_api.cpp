/*
 * Opens libcurl at run time and hands out one shared table of its entry points. load opens the
 * library, resolves every symbol by name and runs global initialisation; curl_api calls it once
 * and caches the table or nullptr for all callers.
 */
#include "tolva/curl_api.hpp"

#include <dlfcn.h>

namespace vaxel::tolva {
namespace {

// Casts the dlsym result to the pointer type of out; false when the symbol is absent.
template <class F>
bool resolve(void* library, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(library, name));
  return out != nullptr;
}

const CurlApi* load() {
  // The soname of the ABI the headers describe; never unloaded.
  void* library = ::dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
  if (!library) return nullptr;
  static CurlApi api;
  // Needed only once here, so it is not kept in the table.
  decltype(&::curl_global_init) global_init = nullptr;
  // The && chain stops at the first missing symbol, and the table is then never returned.
  const bool ok = resolve(library, "curl_global_init", global_init) &&
                  resolve(library, "curl_easy_init", api.easy_init) &&
                  resolve(library, "curl_easy_cleanup", api.easy_cleanup) &&
                  resolve(library, "curl_easy_setopt", api.easy_setopt) &&
                  resolve(library, "curl_easy_getinfo", api.easy_getinfo) &&
                  resolve(library, "curl_slist_append", api.slist_append) &&
                  resolve(library, "curl_slist_free_all", api.slist_free_all) &&
                  resolve(library, "curl_multi_init", api.multi_init) &&
                  resolve(library, "curl_multi_add_handle", api.multi_add_handle) &&
                  resolve(library, "curl_multi_remove_handle", api.multi_remove_handle) &&
                  resolve(library, "curl_multi_perform", api.multi_perform) &&
                  resolve(library, "curl_multi_poll", api.multi_poll) &&
                  resolve(library, "curl_multi_wakeup", api.multi_wakeup) &&
                  resolve(library, "curl_multi_info_read", api.multi_info_read);
  // Once, before any handle exists: implicit initialisation by the first
  // easy handle would race between the daemon's worker threads.
  if (!ok || global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
  return &api;
}

}  // namespace

const CurlApi* curl_api() {
  // Initialised once, thread-safely; a failure is cached too, so dlopen is never retried.
  static const CurlApi* const api = load();
  return api;
}

}  // namespace vaxel::tolva
