/*
 * Turns the rows of a reading into a Windows-1251 text and puts it on disk in one step. The
 * control path is write_export: csv_text builds the whole text in memory as UTF-8, to_cp1251
 * re-encodes it, and replace_file writes it to a temporary neighbour that is then renamed over the
 * target. Encoding ends before the disk is touched, so a character that cannot be encoded creates
 * no file. Failures of the steps come out as ExportError.
 */
#include "archive_export.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "input_file.h"

namespace archive_export {

namespace {

// "<path>: <the reason in words>": never the name of the file of our own beside it.
std::string system_error(const std::string& path) {
    return path + ": " + input_file::reason(errno, path);
}

// The iconv descriptor, closed on every way out.
class Converter {
  public:
    Converter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {
        // iconv_open reports failure as -1, not null. Throwing here means the destructor never
        // runs, so iconv_close is not handed that value.
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw ExportError(std::string("нет перекодировки ") + from + " в " + to);
    }
    ~Converter() { ::iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    iconv_t get() const { return cd_; }

  private:
    iconv_t cd_;
};

// A new file beside `path` that nobody else can have opened: a random name, created
// exclusively. The permission bits are those the umask gives a new file.
int create_beside(const std::string& path, std::string& created) {  // errors name `path`
    const std::size_t slash = path.rfind('/');
    // The folder keeps its slash: "out/a.csv" splits into "out/" and "a.csv". A bare name gives an
    // empty folder, so the new file lands in the current directory. Staying in the target's folder
    // matters because rename cannot cross file systems.
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::random_device entropy;
    std::mt19937_64 pick(entropy());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(pick()));
        created = folder + "." + name + suffix + ".tmp";
        const int fd = ::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        // Only a name already taken is worth another random name; any other error would come back
        // on every attempt.
        if (errno != EEXIST) throw ExportError(system_error(path));
    }
    throw ExportError(path + ": нет свободного имени для нового файла рядом с ним");
}

void write_all(int fd, std::string_view bytes, const std::string& path) {
    // write may accept fewer bytes than it was given, so the loop drops the accepted part and goes
    // on with the rest.
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw ExportError(system_error(path));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

std::string csv_field(std::string_view text) {
    if (text.find_first_of(";\"\r\n") == std::string_view::npos) return std::string(text);
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string csv_text(std::span<const std::string_view> header,
                     std::span<const archives::ExportRow> rows) {
    std::string text;
    auto line = [&text](const auto& fields, auto&& field_text) {
        bool first = true;
        for (const auto& field : fields) {
            // The separator goes before each field but the first, so a line has no trailing ";"
            // and an empty last field still shows.
            if (!first) text += ';';
            first = false;
            text += csv_field(field_text(field));
        }
        text += "\r\n";
    };
    line(header, [](std::string_view heading) { return heading; });
    for (const archives::ExportRow& row : rows)
        line(row, [](const archives::ExportCell& cell) { return archives::export_text(cell); });
    return text;
}

std::string to_cp1251(std::string_view utf8) {
    Converter converter("CP1251", "UTF-8");
    // Every character becomes one byte, and none takes less than one in UTF-8.
    std::string out(utf8.size(), '\0');
    char* in = const_cast<char*>(utf8.data());  // iconv's signature; it does not write there
    std::size_t in_left = utf8.size();
    char* at = out.data();
    std::size_t out_left = out.size();
    if (::iconv(converter.get(), &in, &in_left, &at, &out_left) == static_cast<std::size_t>(-1)) {
        // iconv leaves `in` at the character it stopped on, so this counts UTF-8 bytes from 0: a
        // bad character after one Cyrillic letter is at 2.
        const auto offset = static_cast<std::size_t>(in - utf8.data());
        throw ExportError("символ на позиции " + std::to_string(offset) +
                          " не записывается в Windows-1251");
    }
    out.resize(out.size() - out_left);
    return out;
}

void replace_file(const std::string& path, std::string_view bytes) {
    struct stat old {};
    const bool replacing = ::stat(path.c_str(), &old) == 0;
    if (replacing && S_ISDIR(old.st_mode)) throw ExportError(path + ": " + input_file::not_a_file);

    std::string created;
    const int fd = create_beside(path, created);
    try {
        write_all(fd, bytes, path);
        // Done before the rename, so the file already has the old bits when it appears under its
        // final name.
        if (replacing) ::fchmod(fd, old.st_mode & 07777);  // best effort: the content matters
        // The data must reach the disk before the rename, or a crash could leave the final name on
        // incomplete content.
        if (::fsync(fd) != 0) throw ExportError(system_error(path));
    } catch (...) {
        ::close(fd);
        ::unlink(created.c_str());
        throw;
    }
    if (::close(fd) != 0) {
        // The text is built first because unlink may overwrite errno.
        const std::string error = system_error(path);
        ::unlink(created.c_str());
        throw ExportError(error);
    }
    if (::rename(created.c_str(), path.c_str()) != 0) {
        const std::string error = system_error(path);
        ::unlink(created.c_str());
        throw ExportError(error);
    }
}

void write_export(const std::string& path, std::span<const std::string_view> header,
                  std::span<const archives::ExportRow> rows) {
    replace_file(path, to_cp1251(csv_text(header, rows)));
}

}  // namespace archive_export
