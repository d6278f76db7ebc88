#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace input_file {

namespace {

bool folder_exists(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The descriptor, closed on every way out.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Opens `path` for reading without waiting for anything (a FIFO's writer, a device) and
// checks that it is a regular file of at most `limit` bytes: the descriptor, or -1 with
// `why` set (`missing` when the file does not exist).
int open_checked(const std::string& path, std::int64_t limit, std::string& why, bool& missing) {
    missing = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        missing = error == ENOENT;
        why = reason(error, path);
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        why = reason(errno, path);
    } else if (!S_ISREG(info.st_mode)) {
        why = not_a_file;
    } else if (info.st_size > limit) {
        why = too_large(info.st_size);
    } else {
        return fd;
    }
    ::close(fd);
    return -1;
}

}  // namespace

std::string reason(int error_number, const std::string& path) {
    switch (error_number) {
        case ENOENT:
            return !path.empty() && folder_exists(path) ? "файл не найден" : "папка не найдена";
        case ENOTDIR:
            return "папка не найдена";
        case EACCES:
        case EPERM:
            return "нет доступа";
        case EROFS:
            return "диск только для чтения";
        case ENOSPC:
        case EDQUOT:
            return "диск заполнен";
        case EFBIG:
            return "файл достиг предельного размера";
        case EISDIR:
            return not_a_file;
        case EIO:
        case ENODEV:
        case ENXIO:
        case ESTALE:
        case ENOTCONN:
        case ESHUTDOWN:
            return "носитель недоступен";
        case ELOOP:
            return "слишком много символьных ссылок";
        case ENAMETOOLONG:
            return "слишком длинное имя";
        case EMFILE:
        case ENFILE:
            return "слишком много открытых файлов";
        case EBUSY:
        case ETXTBSY:
            return "файл занят";
        case EEXIST:
            return "файл уже есть";
        default:
            return "ошибка ввода-вывода (код " + std::to_string(error_number) + ")";
    }
}

std::string reason(QFileDevice::FileError error) {
    switch (error) {
        case QFileDevice::NoError:
            return {};
        case QFileDevice::ReadError:
            return "ошибка чтения";
        case QFileDevice::WriteError:
            return "ошибка записи";
        case QFileDevice::ResourceError:
            return "диск заполнен";
        case QFileDevice::OpenError:
            return "файл не открывается";
        case QFileDevice::PermissionsError:
            return "нет доступа";
        case QFileDevice::AbortError:
            return "прервано";
        case QFileDevice::TimeOutError:
            return "время истекло";
        case QFileDevice::RemoveError:
            return "файл не удаляется";
        case QFileDevice::RenameError:
            return "файл не переименовывается";
        case QFileDevice::CopyError:
            return "файл не копируется";
        case QFileDevice::PositionError:
        case QFileDevice::ResizeError:
        case QFileDevice::FatalError:
        case QFileDevice::UnspecifiedError:
            break;
    }
    return "ошибка ввода-вывода";
}

std::string too_large(std::int64_t bytes) {
    return "файл слишком велик: " + std::to_string(bytes) + " байт";
}

std::string read_input(const std::string& path, std::int64_t limit) {
    std::string why;
    bool missing = false;
    const Descriptor fd(open_checked(path, limit, why, missing));
    if (fd.get() < 0) throw Refused(path, why);
    // Read to the end, whatever fstat said: the file may grow or shrink meanwhile. One byte
    // over the limit tells a file that grew past it.
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw Refused(path, reason(errno, path));
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (static_cast<std::int64_t>(bytes.size()) > limit)
            throw Refused(path, "файл слишком велик: более " + std::to_string(limit) + " байт");
    }
    return bytes;
}

std::optional<std::string> refusal(const std::string& path, bool missing_is_fine,
                                   std::int64_t limit) {
    std::string why;
    bool missing = false;
    const Descriptor fd(open_checked(path, limit, why, missing));
    if (fd.get() >= 0 || (missing && missing_is_fine)) return std::nullopt;
    return why;
}

}  // namespace input_file
