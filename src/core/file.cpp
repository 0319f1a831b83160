/*
 * Reads whole files, replaces files by writing a temporary file and renaming it over the target,
 * and creates directory chains. Fd closes its descriptor on every early return; replace releases
 * it to close explicitly so that a close failure is reported. current_umask is consulted only when
 * a Keep-mode target does not exist yet. Failures come back as OS errors that carry errno.
 */
#include "core/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/text.hpp"

namespace vaxel::file {
namespace {

class Fd {
 public:
  // A negative value means nothing is owned; release returns the descriptor and leaves -1 so the
  // destructor skips it.
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A short write resumes after the bytes already written and EINTR is retried. Any other
    // failure returns false with errno left for the caller.
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The process umask, read without changing it (umask(2) would race other
// threads).
mode_t current_umask() {
  // The offset 7 skips "\nUmask:", and strtoul skips the following tab, so "Umask:\t0022" gives
  // 022. If the file or the line is missing, the set-and-restore fallback below is used.
  if (auto status = read_all("/proc/self/status")) {
    if (const auto at = status->find("\nUmask:"); at != std::string::npos)
      return static_cast<mode_t>(std::strtoul(status->c_str() + at + 7, nullptr, 8));
  }
  mode_t old = ::umask(022);
  ::umask(old);
  return old;
}

bool is_dir(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<std::string> read_all(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Error::os(errno);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::os(errno);
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

Status replace(const std::filesystem::path& path, std::string_view bytes, Mode mode) {
  mode_t final_mode = 0600;
  if (mode == Mode::Keep) {
    struct stat st {};
    // Keep takes the existing file's bits, including setuid and sticky (07777). Any stat failure
    // counts as a new file, so umask 022 gives 0644.
    final_mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~current_umask());
  }

  std::filesystem::path dir = path.parent_path();
  // The temporary file sits in the target's own directory so that rename stays on one filesystem.
  // The six X's are filled in by mkostemp.
  std::string tmp = (dir.empty() ? std::filesystem::path(".") : dir) / ("." + path.filename().string() + ".tmp-XXXXXX");
  // mkostemp creates the file 0600: a secret is never readable by others.
  Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (fd.get() < 0) return Error::os(errno);

  // errno is passed in as an argument, so it is read before unlink can change it.
  auto fail = [&](int err) -> Status {
    ::unlink(tmp.c_str());
    return Error::os(err);
  };
  if (!write_all(fd.get(), bytes)) return fail(errno);
  // Without this fsync, a crash after the rename could leave the target with no contents on disk.
  if (::fsync(fd.get()) != 0) return fail(errno);
  // mkostemp's 0600 is reduced by the umask, so the mode is always set.
  if (::fchmod(fd.get(), final_mode) != 0) return fail(errno);
  // Releasing first means the Fd destructor will not close the descriptor a second time.
  if (::close(fd.release()) != 0) return fail(errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);

  // Make the rename itself durable; a failure here loses nothing.
  Fd dir_fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() >= 0) ::fsync(dir_fd.get());
  return {};
}

Status create_dirs(const std::filesystem::path& dir) {
  // An empty path counts as success.
  if (dir.empty()) return {};
  if (::mkdir(dir.c_str(), 0777) == 0) return {};
  int err = errno;
  // ENOENT means a parent is missing: the parents are created first and the mkdir is retried. The
  // parent_path() != dir check stops the recursion at the root.
  if (err == ENOENT && dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto s = create_dirs(dir.parent_path()); !s) return s;
    if (::mkdir(dir.c_str(), 0777) == 0) return {};
    err = errno;
  }
  // This covers EEXIST or another process creating the directory first: it is success if a
  // directory exists now. A regular file at that path reports the original errno.
  if (is_dir(dir)) return {};
  return Error::os(err);
}

std::string display(const std::filesystem::path& path) { return text::lossy_utf8(path.native()); }

}  // namespace vaxel::file
