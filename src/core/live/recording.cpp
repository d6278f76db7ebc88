#include "recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <cerrno>
#include <cstring>

#include "archive_export.h"
#include "input_file.h"

namespace recording {

namespace {

WriteError error_of(int error_number, const std::string& what) {
    return WriteError(cause_of(error_number), what + ": " + input_file::reason(error_number));
}

}  // namespace

// The words every file message uses (input_file::reason), by an error of each cause.
QString cause_text(Cause cause) {
    const auto words = [](int error_number) {
        return QString::fromStdString(input_file::reason(error_number));
    };
    switch (cause) {
        case Cause::no_space:
            return words(ENOSPC);
        case Cause::too_large:
            return words(EFBIG);
        case Cause::no_access:
            return words(EACCES);
        case Cause::no_folder:
            return words(ENOTDIR);
        case Cause::medium:
            return words(EIO);
        case Cause::other:
            break;
    }
    return QStringLiteral("ошибка записи");
}

Cause cause_of(int error_number) {
    switch (error_number) {
        case ENOSPC:
        case EDQUOT:
            return Cause::no_space;
        case EFBIG:
            return Cause::too_large;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return Cause::no_access;
        case ENOENT:
        case ENOTDIR:
            return Cause::no_folder;
        case EIO:
        case ENODEV:
        case ENXIO:
        case ESTALE:
        case ENOTCONN:
        case ESHUTDOWN:
            return Cause::medium;
        default:
            return Cause::other;
    }
}

std::string time_text(std::int64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(ms)
        .toString(QStringLiteral("dd/MM/yy HH:mm:ss.zzz"))
        .toStdString();
}

std::string csv_line(std::span<const std::string> cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) line += ';';
        line += archive_export::csv_field(cells[i]);
    }
    line += "\r\n";
    try {
        return archive_export::to_cp1251(line);
    } catch (const archive_export::ExportError& e) {
        throw WriteError(Cause::other, e.what());
    }
}

File::File(const std::string& path, std::span<const std::string> header)
    : path_(path), synced_(std::chrono::steady_clock::now()) {
    const std::string first = csv_line(header);
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) throw error_of(errno, "cannot open " + path);
    try {
        write_line(first);
    } catch (...) {
        ::close(fd_);
        // A file of our own making that never held a line goes; a device stays.
        struct stat made {};
        if (::stat(path.c_str(), &made) == 0 && S_ISREG(made.st_mode) && made.st_size == 0)
            ::unlink(path.c_str());
        throw;
    }
}

File::~File() {
    ::close(fd_);
}

void File::append(std::span<const std::string> cells) {
    if (failed_) throw WriteError(failure_, path_ + " failed before");
    try {
        write_line(csv_line(cells));
        rows_.fetch_add(1);
        const auto now = std::chrono::steady_clock::now();
        if (now - synced_ >= sync_every) {
            synced_ = now;
            // A character device (or a pipe) has nothing to force: only a medium's fault counts.
            if (::fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS)
                throw error_of(errno, "cannot flush " + path_);
        }
    } catch (const WriteError& e) {
        failure_ = e.cause();
        failed_ = true;
        throw;
    }
}

// One write for a line, unless the system takes it in parts; a failure cuts the file back to
// the line before, so that a reader never sees half a row.
void File::write_line(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            if (done > 0 && ::ftruncate(fd_, static_cast<off_t>(size_)) == 0)
                ::lseek(fd_, static_cast<off_t>(size_), SEEK_SET);
            throw error_of(error, "cannot write " + path_);
        }
        done += static_cast<std::size_t>(written);
    }
    size_ += static_cast<long long>(bytes.size());
}

std::vector<std::string> measurement_header(std::span<const int> channels,
                                            std::span<const QString> rows) {
    std::vector<std::string> header{"Дата и время"};
    const auto name = [](int channel, const QString& row) {
        return QStringLiteral("Канал %1: %2").arg(channel).arg(row).toStdString();
    };
    for (int channel : channels)
        for (std::size_t row = 0; row + 1 < rows.size(); ++row)
            header.push_back(name(channel, rows[row]));
    for (int channel : channels) header.push_back(name(channel, rows.back()));
    return header;
}

std::vector<std::string> measurement_row(std::int64_t ms, std::span<const ChannelRow> channels) {
    std::vector<std::string> row{time_text(ms)};
    for (const ChannelRow& c : channels) row.insert(row.end(), c.values.begin(), c.values.end());
    for (const ChannelRow& c : channels) row.push_back(std::to_string(c.state));
    return row;
}

}  // namespace recording
