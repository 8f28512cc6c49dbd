// The few pieces of the C++ library that the board binary needs and that
// live in the compiled library rather than in its headers: the standard
// exception classes' members, the error categories, the clocks and the two
// file queries of <filesystem> the tool asks for. No random device: the
// tool's one source of random bytes is os_random_bytes (src/ports), which
// says why when it has none. The language support (exceptions, type
// information, new and delete) comes from GCC's own sources (cmake/board/CMakeLists.txt); the string, vector
// and stream templates are instantiated in the tool's objects.
//
// Written for a single-threaded static program on musl: no locale, no wide
// characters, no thread-safe reference counts.
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <time.h>
#include <unistd.h>

namespace std {

// --- the message of the standard exceptions ---------------------------------
// A shared, reference-counted copy of the text, so that copying an
// exception never allocates (and never throws).
namespace {
struct shared_text {
    size_t refs;
    char text[1];
};

const char* make_text(const char* s, size_t n)
{
    auto* t = static_cast<shared_text*>(::operator new(sizeof(shared_text) + n));
    t->refs = 1;
    std::memcpy(t->text, s, n);
    t->text[n] = '\0';
    return t->text;
}

shared_text* text_owner(const char* p)
{
    return reinterpret_cast<shared_text*>(const_cast<char*>(p) - offsetof(shared_text, text));
}

void retain(const char* p)
{
    if (p)
        ++text_owner(p)->refs;
}

void release(const char* p)
{
    if (p && --text_owner(p)->refs == 0)
        ::operator delete(text_owner(p));
}
} // namespace

__cow_string::__cow_string() : _M_p(nullptr) {}
__cow_string::__cow_string(const std::string& s) : _M_p(make_text(s.data(), s.size())) {}
__cow_string::__cow_string(const char* s, size_t n) : _M_p(make_text(s, n)) {}
__cow_string::__cow_string(const __cow_string& o) noexcept : _M_p(o._M_p) { retain(_M_p); }
__cow_string::__cow_string(__cow_string&& o) noexcept : _M_p(o._M_p) { o._M_p = nullptr; }
__cow_string::~__cow_string() { release(_M_p); }

__cow_string& __cow_string::operator=(const __cow_string& o) noexcept
{
    retain(o._M_p);
    release(_M_p);
    _M_p = o._M_p;
    return *this;
}

__cow_string& __cow_string::operator=(__cow_string&& o) noexcept
{
    if (this != &o) {
        release(_M_p);
        _M_p = o._M_p;
        o._M_p = nullptr;
    }
    return *this;
}

// --- the standard exception classes ------------------------------------------
// The members every one of them has, for one name and its base class.
#define BOARD_EXCEPTION_MEMBERS(name)                                                    \
    name::name(const string& what) : _M_msg(what) {}                                     \
    name::name(const char* what) : _M_msg(what, std::strlen(what)) {}                    \
    name::name(const name&) noexcept = default;                                          \
    name& name::operator=(const name&) noexcept = default;                               \
    name::name(name&&) noexcept = default;                                               \
    name& name::operator=(name&&) noexcept = default;                                    \
    name::~name() noexcept {}                                                            \
    const char* name::what() const noexcept { return _M_msg._M_p ? _M_msg._M_p : ""; }
BOARD_EXCEPTION_MEMBERS(logic_error)
BOARD_EXCEPTION_MEMBERS(runtime_error)
#undef BOARD_EXCEPTION_MEMBERS

#define BOARD_DERIVED_EXCEPTION(name, base)                                              \
    name::name(const string& what) : base(what) {}                                       \
    name::name(const char* what) : base(what) {}                                         \
    name::~name() noexcept {}
BOARD_DERIVED_EXCEPTION(length_error, logic_error)
BOARD_DERIVED_EXCEPTION(out_of_range, logic_error)
BOARD_DERIVED_EXCEPTION(invalid_argument, logic_error)
BOARD_DERIVED_EXCEPTION(range_error, runtime_error)
BOARD_DERIVED_EXCEPTION(overflow_error, runtime_error)
#undef BOARD_DERIVED_EXCEPTION

// What the headers call where the standard says a member throws.
void __throw_bad_alloc() { throw bad_alloc(); }
void __throw_bad_array_new_length() { throw bad_array_new_length(); }
void __throw_logic_error(const char* what) { throw logic_error(what); }
void __throw_length_error(const char* what) { throw length_error(what); }
void __throw_out_of_range(const char* what) { throw out_of_range(what); }
void __throw_invalid_argument(const char* what) { throw invalid_argument(what); }
void __throw_range_error(const char* what) { throw range_error(what); }
void __throw_overflow_error(const char* what) { throw overflow_error(what); }

// A call through an empty std::function (its vtable lives with the destructor).
bad_function_call::~bad_function_call() noexcept {}
const char* bad_function_call::what() const noexcept { return "bad_function_call"; }
void __throw_bad_function_call() { throw bad_function_call(); }

void __throw_out_of_range_fmt(const char* fmt, ...)
{
    // The library's formats use %s, %zu and %lu only: musl's vsnprintf
    // reads them all.
    char what[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(what, sizeof what, fmt, args);
    va_end(args);
    throw out_of_range(what);
}

// --- error categories ------------------------------------------------------------
error_category::~error_category() {}

__cow_string error_category::_M_message(int value) const
{
    const string text = message(value);
    return __cow_string(text.data(), text.size());
}

error_condition error_category::default_error_condition(int value) const noexcept
{
    return error_condition(value, *this);
}

bool error_category::equivalent(int value, const error_condition& condition) const noexcept
{
    return default_error_condition(value) == condition;
}

bool error_category::equivalent(const error_code& code, int value) const noexcept
{
    return *this == code.category() && code.value() == value;
}

namespace {
struct errno_category : error_category {
    const char* m_name;
    explicit errno_category(const char* name) : m_name(name) {}
    const char* name() const noexcept override { return m_name; }
    string message(int value) const override { return std::strerror(value); }
    error_condition default_error_condition(int value) const noexcept override
    {
        return error_condition(value, generic_category());
    }
};
} // namespace

const error_category& _V2::generic_category() noexcept
{
    static const errno_category category("generic");
    return category;
}

const error_category& _V2::system_category() noexcept
{
    static const errno_category category("system");
    return category;
}

// --- clocks ------------------------------------------------------------------------
namespace chrono {
namespace {
template <class Duration>
Duration since_epoch(clockid_t clock)
{
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return duration_cast<Duration>(seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec));
}
} // namespace

system_clock::time_point system_clock::now() noexcept
{
    return time_point(since_epoch<system_clock::duration>(CLOCK_REALTIME));
}

steady_clock::time_point steady_clock::now() noexcept
{
    return time_point(since_epoch<steady_clock::duration>(CLOCK_MONOTONIC));
}
} // namespace chrono

void __throw_runtime_error(const char* what) { throw runtime_error(what); }

// --- <filesystem>: a file's type and size, by name -----------------------------
// A path here is only its text: the tool asks for the type and the size of
// a file it names, never for the parts of a name, so a name is kept whole
// (one component) and never split.
namespace filesystem {

path::_List::_List() : _M_impl(reinterpret_cast<_Impl*>(_Type::_Filename)) {}

void path::_List::_Impl_deleter::operator()(_Impl*) const noexcept
{
    // Nothing to free: this runtime keeps no list of components, only the
    // tag of a path's kind in the pointer's low bits.
}

void path::_List::type(_Type type) noexcept
{
    _M_impl.release();
    _M_impl.reset(reinterpret_cast<_Impl*>(type));
}

void path::_M_split_cmpts()
{
    _M_cmpts.type(_Type::_Filename);
}

namespace {
file_type type_of(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFREG: return file_type::regular;
    case S_IFDIR: return file_type::directory;
    case S_IFLNK: return file_type::symlink;
    case S_IFCHR: return file_type::character;
    case S_IFBLK: return file_type::block;
    case S_IFIFO: return file_type::fifo;
    case S_IFSOCK: return file_type::socket;
    default: return file_type::unknown;
    }
}
} // namespace

file_status status(const path& p, error_code& ec) noexcept
{
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) {
        const int err = errno;
        ec.assign(err, generic_category());
        if (err == ENOENT || err == ENOTDIR)
            return file_status(file_type::not_found);
        return file_status(file_type::none);
    }
    ec.clear();
    return file_status(type_of(st.st_mode), static_cast<perms>(st.st_mode) & perms::mask);
}

uintmax_t file_size(const path& p, error_code& ec) noexcept
{
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) {
        ec.assign(errno, generic_category());
        return static_cast<uintmax_t>(-1);
    }
    if (!S_ISREG(st.st_mode)) {
        ec = make_error_code(S_ISDIR(st.st_mode) ? errc::is_a_directory : errc::not_supported);
        return static_cast<uintmax_t>(-1);
    }
    ec.clear();
    return static_cast<uintmax_t>(st.st_size);
}

} // namespace filesystem
} // namespace std
