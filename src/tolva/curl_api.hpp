// libcurl, opened on the first call to Tolva instead of at process start.
// Its dependency tree (two TLS stacks, Kerberos, LDAP, RTMP, SSH) is most of
// a process's start-up time and of the daemon's idle memory, and only the
// commands that talk to Tolva need it.
#pragma once

#include <curl/curl.h>

namespace vaxel::tolva {

// The entry points the client uses, resolved from libcurl.so.4.
struct CurlApi {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_info_read) multi_info_read;
};

// Loads and initialises libcurl once (thread-safe); nullptr when it cannot be
// opened, lacks an entry point or fails to initialise.
const CurlApi* curl_api();

}  // namespace vaxel::tolva
