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

namespace {

using measure::ChannelValues;

// One column: its name is the tab's row measure::row_texts[row], its cell made of a channel's
// values.
struct Column {
    std::size_t row;
    std::string (*cell)(const ChannelValues& values);
};
using Block = std::span<const Column>;

// A value row's column: the text the tab shows.
template <measure::Row row>
std::string text(const ChannelValues& values) {
    return values.texts[row].toStdString();
}
template <measure::Row row>
constexpr Column value{row, text<row>};

std::string state(const ChannelValues& values) {
    return std::to_string(values.state);
}

using enum measure::Row;
constexpr Column values_block[] = {value<consumption>,     value<rate_stream>, value<vplus>,
                                   value<vminus>,          value<vsum>,        value<rate_uzs>,
                                   value<time_difference>, value<half_sum>};
constexpr Column state_block[] = {{measure::value_rows, state}};

// The table. A new column goes into a new block at the end; the blocks before stay as they are.
constexpr Block blocks[] = {values_block, state_block};
static_assert(blocks[0].data() == values_block && blocks[0].size() == 8 &&
                  blocks[1].data() == state_block && blocks[1].size() == 1,
              "recorded files keep their columns: a new column is a new block at the end");

}  // namespace

std::vector<std::string> measurement_header(std::span<const int> channels) {
    std::vector<std::string> header{"Дата и время"};
    for (const Block& block : blocks)
        for (const int channel : channels)
            for (const Column& column : block)
                header.push_back(QStringLiteral("Канал %1: %2")
                                     .arg(channel)
                                     .arg(measure::row_texts.at(column.row))
                                     .toStdString());
    return header;
}

std::vector<std::string> measurement_row(std::int64_t ms,
                                         std::span<const measure::ChannelValues> channels) {
    std::vector<std::string> row{time_text(ms)};
    for (const Block& block : blocks)
        for (const ChannelValues& values : channels)
            for (const Column& column : block) row.push_back(column.cell(values));
    return row;
}

}  // namespace recording
