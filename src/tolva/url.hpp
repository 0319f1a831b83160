// Request URLs: parsing and the normalised form that messages show.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vaxel::tolva {

// The URL in normalised form, or nothing when the text is not an absolute
// URL. Close to what a browser's address parser makes of it: surrounding
// control characters and spaces and embedded tabs and line breaks removed;
// for schemes with a host (http, https, ws, wss, ftp) any run of "/" or "\"
// after the scheme leads to the host, scheme and host in lower case, the
// default port dropped, an empty path written "/", "." and ".." segments
// resolved, spaces and other bytes a URI cannot hold percent-encoded.
// Everything else is kept as written; such a URL must name a host and a valid
// port. Hosts are not converted from Unicode: a non-ASCII host does not parse.
std::optional<std::string> normalize_url(std::string_view text);

// Whether the (normalised) URL's scheme is one the client speaks.
bool is_http_url(std::string_view normalized);

}  // namespace vaxel::tolva
