/*
 * Turns errors into text in two forms. The plain form is the bare message, with " (os error N)"
 * added for OS errors; the diagnostic form is a debug-style rendering that names the errno kind
 * through os_error_kind. Error::os copies the system description when the error is built, so later
 * renderings reuse that text.
 */
#include "core/error.hpp"

#include <cerrno>
#include <cstring>

#include "core/text.hpp"

namespace vaxel {

Error Error::os(int errno_value) {
  char buf[256];
  // The GNU strerror_r returns a pointer that may point into buf or to a static string; building
  // the Error copies it into a std::string before buf goes out of scope.
  const char* text = ::strerror_r(errno_value, buf, sizeof buf);  // GNU variant
  return {Kind::Os, text, errno_value};
}

std::string os_error_text(int errno_value) { return Error::os(errno_value).plain(); }

std::string_view os_error_kind(int e) {
  // EPERM and EACCES share one kind. Any errno without a case, including unknown or negative
  // values, reads as Uncategorized.
  switch (e) {
    case ENOENT: return "NotFound";
    case EPERM:
    case EACCES: return "PermissionDenied";
    case ECONNREFUSED: return "ConnectionRefused";
    case ECONNRESET: return "ConnectionReset";
    case EHOSTUNREACH: return "HostUnreachable";
    case ENETUNREACH: return "NetworkUnreachable";
    case ECONNABORTED: return "ConnectionAborted";
    case ENOTCONN: return "NotConnected";
    case EADDRINUSE: return "AddrInUse";
    case EADDRNOTAVAIL: return "AddrNotAvailable";
    case ENETDOWN: return "NetworkDown";
    case EPIPE: return "BrokenPipe";
    case EEXIST: return "AlreadyExists";
    case EAGAIN: return "WouldBlock";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case EROFS: return "ReadOnlyFilesystem";
    case ELOOP: return "FilesystemLoop";
    case ESTALE: return "StaleNetworkFileHandle";
    case EINVAL: return "InvalidInput";
    case ETIMEDOUT: return "TimedOut";
    case ENOSPC: return "StorageFull";
    case ESPIPE: return "NotSeekable";
    case EDQUOT: return "FilesystemQuotaExceeded";
    case EFBIG: return "FileTooLarge";
    case EBUSY: return "ResourceBusy";
    case ETXTBSY: return "ExecutableFileBusy";
    case EDEADLK: return "Deadlock";
    case EXDEV: return "CrossesDevices";
    case EMLINK: return "TooManyLinks";
    case ENAMETOOLONG: return "InvalidFilename";
    case E2BIG: return "ArgumentListTooLong";
    case EINTR: return "Interrupted";
    case ENOSYS: return "Unsupported";
    case ENOMEM: return "OutOfMemory";
    default: return "Uncategorized";
  }
}

std::string Error::plain() const {
  // Message errors stay bare so that nested wrap calls read as "a: b: c" with no suffixes in the
  // middle.
  if (kind == Kind::Message) return message;
  return message + " (os error " + std::to_string(code) + ")";
}

std::string Error::diagnostic() const {
  if (kind == Kind::Message) return text::debug_quote(message);
  // For example, code 2 on Linux gives Os { code: 2, kind: NotFound, message: "<strerror text>" }.
  std::string out = "Os { code: " + std::to_string(code) + ", kind: ";
  out += os_error_kind(code);
  out += ", message: " + text::debug_quote(message) + " }";
  return out;
}

}  // namespace vaxel
