// zantipor-runtime-check: tries every piece of the board binary's C++
// runtime (cmake/board/) the way the tool uses it, on the board's own
// toolchain: exceptions thrown through frames with objects to destroy and
// caught by their base class, rethrown, the standard exceptions the library
// headers throw, failed allocation, static initialisation, the error
// categories, the clocks and the file queries.
// tests/board-binary/run runs it as an i486 (qemu-i386-static -cpu 486).
//
//   zantipor-runtime-check DIR   (an empty directory it may write in)
//
// Prints one line per check and "runtime: N passed, N failed"; exit status 0
// when all passed.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace {

int passed = 0;
int failed = 0;

void check(bool ok, const char* what, const std::string& detail = "")
{
    std::printf("  %s: %s%s%s\n", ok ? "ok" : "FAILED", what, detail.empty() ? "" : ": ",
                detail.c_str());
    (ok ? passed : failed)++;
}

struct tool_error : std::runtime_error {
    explicit tool_error(const std::string& what) : std::runtime_error(what) {}
};

int destroyed = 0;
struct counted {
    std::string name = "a name long enough to live on the heap, not in the string";
    ~counted() { ++destroyed; }
};

int deep(int n)
{
    counted c;
    std::vector<std::string> v(3, c.name);
    if (n == 0)
        throw tool_error("thrown " + std::to_string(v.size()) + " frames down");
    return deep(n - 1) + static_cast<int>(v.size());
}

const std::string& static_text()
{
    static const std::string text = std::string("made ") + "once";
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    // 2 GB, more than a 32-bit program can have in one piece; from a
    // variable, so that the compiler does not see it coming.
    volatile size_t too_much = 0x7fffffffu;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];

    try {
        deep(5);
        check(false, "an exception through six frames");
    } catch (const std::runtime_error& e) {
        check(std::strcmp(e.what(), "thrown 3 frames down") == 0 && destroyed == 6,
              "an exception through six frames, caught by its base, every frame's objects destroyed",
              e.what());
    }

    try {
        try {
            throw tool_error("first");
        } catch (const tool_error&) {
            throw;
        }
    } catch (const std::exception& e) {
        check(std::strcmp(e.what(), "first") == 0, "rethrown", e.what());
    }

    try {
        std::string s("abc");
        (void)s.at(10);
        check(false, "std::out_of_range from string::at");
    } catch (const std::out_of_range& e) {
        check(std::strstr(e.what(), "basic_string::at") != nullptr, "std::out_of_range from string::at",
              e.what());
    }

    try {
        std::vector<char> v;
        v.reserve(v.max_size() + 1);
        check(false, "std::length_error from vector::reserve");
    } catch (const std::length_error& e) {
        check(true, "std::length_error from vector::reserve", e.what());
    }

    try {
        std::vector<char> v(too_much);
        check(false, "std::bad_alloc for 2 GB");
    } catch (const std::bad_alloc& e) {
        check(true, "std::bad_alloc for 2 GB", e.what());
    }

    try {
        const std::function<int()> empty;
        check(empty() == 0 && false, "std::bad_function_call from an empty function");
    } catch (const std::bad_function_call& e) {
        check(std::strcmp(e.what(), "bad_function_call") == 0,
              "std::bad_function_call from an empty function", e.what());
    }

    char* none = new (std::nothrow) char[too_much];
    check(none == nullptr, "new (nothrow) answers a null pointer for 2 GB");

    check(static_text() == "made once" && &static_text() == &static_text(), "a static made once");

    const std::error_code code(ENOENT, std::system_category());
    check(code.message() == "No such file or directory" && code == std::errc::no_such_file_or_directory,
          "system_category's message and condition", code.message());

    const auto t0 = std::chrono::steady_clock::now();
    const auto w0 = std::chrono::system_clock::now();
    check(std::chrono::steady_clock::now() >= t0 &&
              w0.time_since_epoch() > std::chrono::hours(24 * 365 * 50),
          "the clocks");

    const std::string file = dir + "/runtime-check.bin";
    if (std::FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite("12345", 1, 5, f);
        std::fclose(f);
    }
    std::error_code ec;
    const bool plain = std::filesystem::is_regular_file(file, ec);
    const auto size = std::filesystem::file_size(file, ec);
    check(plain && !ec && size == 5, "a plain file's type and size");
    check(!std::filesystem::is_regular_file(dir, ec) && !ec, "a directory is not a plain file");
    (void)std::filesystem::file_size(dir, ec);
    check(ec == std::errc::is_a_directory, "no size of a directory", ec.message());
    const bool missing_plain = std::filesystem::is_regular_file(dir + "/none", ec);
    check(!missing_plain && ec == std::errc::no_such_file_or_directory, "a missing file", ec.message());
    std::remove(file.c_str());

    std::printf("runtime: %d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
