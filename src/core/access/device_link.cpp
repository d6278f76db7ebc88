#include "device_link.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <list>
#include <mutex>
#include <utility>

#include "config.h"

namespace device_link {
namespace {

// Tables handed out so far, one per library handle. They live as long as the process, like
// the libraries they point into, so a pointer from load() never dangles.
struct Loaded {
    void* handle;
    LinkTable table;
};
std::mutex loaded_mutex;
std::list<Loaded> loaded;

// dlsym gives an object pointer; copying its bits is the portable way to get the function
// pointer the library exported under that name.
template <class Fn>
bool resolve(void* handle, const char* name, Fn& fn, std::string& error) {
    dlerror();
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        dlerror();  // its text names the file again; the caller puts the file first
        error = std::string("missing symbol ") + name;
        return false;
    }
    static_assert(sizeof(fn) == sizeof(symbol));
    std::memcpy(&fn, &symbol, sizeof fn);
    return true;
}

bool resolve_all(void* handle, LinkTable& t, std::string& error) {
#define GELT_RESOLVE(name) resolve(handle, #name, t.name, error)
    return GELT_RESOLVE(build_server) && GELT_RESOLVE(close_connection) &&
           GELT_RESOLVE(read_discrete_output_type) && GELT_RESOLVE(read_discrete_output_type32) &&
           GELT_RESOLVE(read_reg_entry) && GELT_RESOLVE(read_discrete_64) &&
           GELT_RESOLVE(read_discrete_input) && GELT_RESOLVE(read_discrete_input32) &&
           GELT_RESOLVE(read_reg_entry_input) && GELT_RESOLVE(write_discrete_output_type) &&
           GELT_RESOLVE(write_discrete_output_type32) && GELT_RESOLVE(write_reg_entry) &&
           GELT_RESOLVE(read_archive) && GELT_RESOLVE(read_date) && GELT_RESOLVE(write_date) &&
           GELT_RESOLVE(read_time_mode) && GELT_RESOLVE(write_time_mode);
#undef GELT_RESOLVE
}

// Operations that later libraries added; an older library works without them.
template <class Fn>
void resolve_optional(void* handle, const char* name, Fn& fn) {
    std::string ignored;
    if (!resolve(handle, name, fn, ignored)) fn = nullptr;
}

void resolve_optional_all(void* handle, LinkTable& t) {
    resolve_optional(handle, "abort_waits", t.abort_waits);
    resolve_optional(handle, "lock_line", t.lock_line);
    resolve_optional(handle, "unlock_line", t.unlock_line);
    resolve_optional(handle, "set_journal", t.set_journal);
    if (t.lock_line == nullptr || t.unlock_line == nullptr) {
        t.lock_line = nullptr;
        t.unlock_line = nullptr;
    }
}

}  // namespace

const LinkTable* load(const std::string& path, std::string& error) {
    if (path.empty()) {
        error = "link library: empty path";
        return nullptr;
    }
    // RTLD_NOW: an unresolved dependency shows here, at start, not in the middle of a
    // transaction. RTLD_LOCAL: the library's symbols stay out of the monitor's namespace.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // The loader's text usually names the file already; say it once.
        const char* why = dlerror();
        const std::string text = why != nullptr ? why : "cannot be loaded";
        error = text.find(path) != std::string::npos ? text : path + ": " + text;
        return nullptr;
    }

    std::lock_guard lock(loaded_mutex);
    for (const Loaded& l : loaded) {
        if (l.handle == handle) {
            dlclose(handle);  // drop the extra reference; the first one stays
            return &l.table;
        }
    }
    LinkTable table;
    std::string why;
    if (!resolve_all(handle, table, why)) {
        dlclose(handle);
        error = path + ": " + why;
        return nullptr;
    }
    resolve_optional_all(handle, table);
    loaded.push_back(Loaded{handle, table});
    return &loaded.back().table;
}

std::string default_library_path() {
    // The executable's own path, not argv[0] or the working directory: both are whatever
    // the program was started with.
    std::string exe(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= exe.size()) return {};
    exe.resize(static_cast<std::size_t>(n));
    const std::size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return {};
    return exe.substr(0, slash + 1) + config::so_file;
}

}  // namespace device_link
