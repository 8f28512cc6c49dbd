// The report page of production logs (`zantipor-log report`): what it tells
// of old and new logs, that it escapes what the logs say, how its file is
// written; then the page rendered by headless Chromium in a narrow and a
// wide window.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/harness.h"
#include "tools/log_report.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Compact dump() puts a record on a single line, as line breaks inside strings come out escaped;
// the added newline then makes one log line per record.
std::string line(json j)
{
    return j.dump() + "\n";
}

// The three board fields, shared by start and end lines. A null mac0 becomes JSON null; the
// pointer is tested first because building a json string from a null pointer is undefined.
json board(const char* mac0)
{
    return {{"mac0", mac0 ? json(mac0) : json(nullptr)}, {"mac1", nullptr}, {"serial", nullptr}};
}

// A start and, unless `result` is empty, an end of run `n`; `extra` goes on
// the end line (the fields of newer logs).
std::string run_lines(int n, const std::string& host, const std::string& command, const std::string& begun,
                      const std::string& ended, const std::string& result, const char* mac = nullptr,
                      const json& extra = json::object())
{
    // Both lines of a run carry this id, which is what ties them together. It is n as 32 hex
    // digits, so run 7 gives 31 zeros and a 7; with the ending NUL that takes 33 of the 40 bytes.
    char id[40];
    std::snprintf(id, sizeof id, "%032x", n);
    // json::array() and json::object() are spelled out so that the fields are an empty list and an
    // empty object, where a plain empty brace pair would give null.
    json s = {{"event", "start"}, {"run", id}, {"time", begun}, {"host", host}, {"command", command},
              {"args", json::array()}, {"assign", mac ? json{{"mac0", mac}} : json::object()}};
    // The start line's board fields are null even for a run that assigns a number; there the
    // number stands under "assign" alone.
    s.update(board(nullptr));
    std::string text = line(s);
    // Without a result the run has a start line only, and `ended` is not used.
    if (result.empty())
        return text;
    json e = {{"event", "end"}, {"run", id}, {"time", ended}, {"host", host}, {"command", command},
              {"result", result}, {"exit", result == "ok" ? 0 : 1}};
    // An end line carries the number just for an "ok" run, so a failed run shows a null mac0
    // whatever was passed in.
    e.update(board(result == "ok" ? mac : nullptr));
    // Merged last, so a field in `extra` would replace one of the same name set above.
    e.update(extra);
    return text + line(e);
}

// An older log (no seconds, no changed, "error") and a newer one, with a
// number handed out twice, a run without an end, and a host name that is
// HTML.
std::string older_log()
{
    // Read alone, this log has nothing to find: the two numbers differ and each run has an end.
    // The failed run 3 does not count as a finding. Its times are 120 s apart, a figure the
    // durations test relies on.
    return run_lines(1, "st1", "wmac", "2026-05-04T10:00:00Z", "2026-05-04T10:00:30Z", "ok", "00:11:22:33:44:55") +
           run_lines(2, "st1", "wmac", "2026-05-04T10:10:00Z", "2026-05-04T10:10:10Z", "ok", "00:11:22:33:44:56") +
           run_lines(3, "st1", "u", "2026-05-04T11:00:00Z", "2026-05-04T11:02:00Z", "error");
}

// Run 4 takes the number ending in 55 that run 1 of the older log already has, so the duplicate
// shows only when both logs are read together. Run 7 has no end, so this log has a finding even on
// its own. The "seconds" values differ on purpose from the gaps between the times (8.5 against 9,
// 59 against 60), so a test can tell which of the two was used.
std::string newer_log()
{
    return run_lines(4, "<b>st2</b>", "wmac", "2026-05-04T10:20:00Z", "2026-05-04T10:20:09Z", "ok",
                     "00:11:22:33:44:55", {{"seconds", 8.5}, {"changed", true}}) +
           run_lines(5, "<b>st2</b>", "wmac", "2026-05-04T12:20:00Z", "2026-05-04T12:20:09Z", "ok",
                     "00:11:22:33:44:57", {{"seconds", 9.5}, {"changed", true}}) +
           run_lines(6, "<b>st2</b>", "u", "2026-05-04T12:30:00Z", "2026-05-04T12:31:00Z", "failed_unchanged", nullptr,
                     {{"seconds", 59.0}, {"changed", false}}) +
           run_lines(7, "<b>st2</b>", "u", "2026-05-04T12:40:00Z", "", "");
}

// What one call of report() gave: status, both output streams and the text found at the page's
// path, which stays empty if there is no regular file.
struct report_run {
    int status = -1;
    std::string out, err, page;
};

// Runs the report inside the test process with string streams in place of the terminal, then reads
// the page back from disk.
report_run report(const std::vector<std::string>& logs, const std::string& page)
{
    std::ostringstream out, err;
    report_run r;
    r.status = zlog::report_logs(logs, page, out, err);
    r.out = out.str();
    r.err = err.str();
    std::error_code ec;
    // The error_code form does not throw when the path is missing, so failing reports can be
    // tested too. The file is read whatever the status was: after a refused report, `page` holds
    // what was there before.
    if (fs::is_regular_file(page, ec))
        r.page = read_text(page);
    return r;
}

// The page's text between `from` and the next `to`.
std::string part(const std::string& page, const std::string& from, const std::string& to)
{
    // The result includes `from` and leaves out `to`. A missing `from` gives an empty string, so a
    // later has() fails with a plain message. If `to` is missing, the length passed to substr is
    // larger than what remains and is cut to the end of the page.
    const size_t a = page.find(from);
    if (a == std::string::npos)
        return "";
    return page.substr(a, page.find(to, a) - a);
}

// Renders both logs as one page and checks it section by section against figures worked out by
// hand from the seven runs.
TEST(LogReport, PageTellsVerdictStationsResultsDurationsAndLogs)
{
    temp_dir t;
    write_text(t.file("old.log"), older_log());
    write_text(t.file("new.log"), newer_log());
    const auto r = report({t.file("old.log"), t.file("new.log")}, t.file("page.html"));
    // Status 1 means the logs were read and something was found; the other tests show 0 for no
    // findings and 2 for a failure.
    ASSERT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    // Seven runs are three from the older log and four from the newer. The number assigned twice
    // is the one ending in 55 (runs 1 and 4), and the board to check is that of run 7, which has
    // no end.
    EXPECT_EQ(r.out, "Checked 2 logs, 7 runs: 1 number assigned more than once, 1 board to check, 0 lines cut short.\n"
                     "Report page written to " + t.file("page.html") + ".\n");

    // The verdict comes first, and says what check says, word for word.
    std::ostringstream check_out, check_err;
    // The expected text comes from check_logs itself, given the same logs in the same order, so
    // the wording of the two reports cannot drift apart unnoticed.
    ASSERT_EQ(zlog::check_logs({t.file("old.log"), t.file("new.log")}, check_out, check_err), 1);
    std::string check_text = check_out.str();
    // The ampersand has to come first: were "<" turned into "&lt;" before it, the second pass
    // would make that "&amp;lt;". In the default replacement format of regex_replace a lone "&" is
    // plain text, so these strings go in as they stand.
    for (const auto& [c, e] : {std::pair<std::string, std::string>{"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"},
                               {"\"", "&quot;"}, {"'", "&#39;"}})
        check_text = std::regex_replace(check_text, std::regex(c), e);
    const size_t verdict = r.page.find("<section id=\"verdict\" class=\"findings\">");
    ASSERT_NE(verdict, std::string::npos);
    EXPECT_LT(verdict, r.page.find("id=\"boards\""));
    EXPECT_TRUE(has(part(r.page, "id=\"verdict\"", "</section>"), "<pre class=\"check\">" + check_text + "</pre>"));
    EXPECT_TRUE(has(r.page, "<b>1</b> numbers assigned more than once"));
    EXPECT_TRUE(has(r.page, "<b>1</b> boards to check"));

    // Boards per hour: st1 two at 10h; st2 one at 10h and one at 12h; an
    // hour with none (11h) keeps its place.
    const std::string chart = part(r.page, "<svg id=\"boards-chart\"", "</svg>");
    // Only station and hour pairs that have boards get a bar: st1 at 10h, st2 at 10h and st2 at
    // 12h. The four "ok" wmac runs are the boards counted; the u runs add none.
    EXPECT_EQ(count_of(chart, "<rect class=\"bar\""), 3u);
    EXPECT_TRUE(has(chart, "<title>st1, 2026-05-04T10:00: 2 boards</title>"));
    EXPECT_TRUE(has(chart, "<title>&lt;b&gt;st2&lt;/b&gt;, 2026-05-04T12:00: 1 board</title>"));
    // Times under every other bar here: 10h and 12h, 11h between them.
    EXPECT_EQ(count_of(chart, "class=\"time\""), 2u);
    EXPECT_TRUE(has(chart, ">05-04 10h</text>"));
    EXPECT_TRUE(has(chart, ">05-04 12h</text>"));

    // Results of old and new words, and the runs that did not end "ok".
    const std::string results = part(r.page, "id=\"results\"", "id=\"durations\"");
    // The counts are runs 1, 2, 4 and 5 for "ok", and runs 3, 6 and 7 for the three other words,
    // which also makes the 3 runs not ended "ok". In the list of those runs, "changed": false
    // shows as "no".
    for (const char* row : {"<td>ok</td><td>done</td><td class=\"n\">4</td>",
                            "<td>error</td><td>failed (an older log: whether the flash was changed is not "
                            "told)</td><td class=\"n\">1</td>",
                            "<td>failed_unchanged</td><td>failed, the flash unchanged</td><td class=\"n\">1</td>",
                            "<td>no end</td><td>cut short, or still running</td><td class=\"n\">1</td>",
                            "Runs that did not end \"ok\": 3",
                            "<td>2026-05-04T12:30:00Z</td><td>&lt;b&gt;st2&lt;/b&gt;</td><td>u</td><td>"
                            "failed_unchanged</td><td>failed, the flash unchanged</td><td>no</td>",
                            "<td>2026-05-04T11:00:00Z</td><td>st1</td><td>u</td><td>error</td>"})
        EXPECT_TRUE(has(results, row)) << row << "\n" << results;

    // Durations: "seconds" where given, else the lines' times (30 and 10 s
    // of the older wmac runs; 8.5 and 9.5 of the newer).
    const std::string durations = part(r.page, "id=\"durations\"", "id=\"logs\"");
    // The four durations sorted are 8.5, 9.5, 10 and 30. The first figure is the median, (9.5 +
    // 10) / 2 = 9.75, shown as 9.8; the second is the longest, followed by the start and host of
    // that run. Had the newer runs been timed by their lines, 9 s each, the median would be 9.5.
    EXPECT_TRUE(has(durations, "<td>wmac</td><td class=\"n\">4</td><td class=\"n\">9.8</td><td class=\"n\">30.0</td>"
                               "<td>2026-05-04T10:00:00Z, st1 ("))
        << durations;
    // Run 3 lasts 120 s by its times and run 6 gives 59 s, so the median is 89.5. Run 7 has no end
    // and therefore no duration, which is why the count is 2 and not 3.
    EXPECT_TRUE(has(durations, "<td>u</td><td class=\"n\">2</td><td class=\"n\">89.5</td><td class=\"n\">120.0</td>"))
        << durations;

    const std::string logs = part(r.page, "id=\"logs\"", "</body>");
    // The span ends at the start time of run 7, so a run without an end still counts towards it.
    EXPECT_TRUE(has(logs, "2 logs, 7 runs, from 2026-05-04T10:00:00Z to 2026-05-04T12:40:00Z."));
    EXPECT_TRUE(has(logs, "<li>" + t.file("old.log") + "</li><li>" + t.file("new.log") + "</li>"));

    // Nothing from a log is left unescaped; nothing loads from elsewhere.
    EXPECT_FALSE(has(r.page, "<b>st2"));
    EXPECT_TRUE(has(r.page, "Content-Security-Policy\" content=\"default-src 'none'"));
    // The SVG namespace is taken out before the search because it is a name and not an address to
    // load, yet it contains "http:". Any other match would be something the page could fetch or
    // run.
    for (const char* outside : {"<script", "<link", "src=", "url(", "@import", "http:", "https:"})
        EXPECT_FALSE(has(std::regex_replace(r.page, std::regex("xmlns=\"http://www.w3.org/2000/svg\""), ""), outside))
            << outside;
}

// Covers the two other outcomes: status 0 with a page that says so, and status 2 with no page at
// all.
TEST(LogReport, CleanLogsAndLogsThatCannotBeRead)
{
    temp_dir t;
    write_text(t.file("a.log"), run_lines(1, "st1", "wmac", "2026-05-04T10:00:00Z", "2026-05-04T10:00:30Z", "ok",
                                          "00:11:22:33:44:55"));
    write_text(t.file("bad.log"), "not json\n");
    const auto clean = report({t.file("a.log")}, t.file("clean.html"));
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_TRUE(has(clean.page, "<section id=\"verdict\" class=\"clean\">"));
    EXPECT_TRUE(has(clean.page, "no number assigned twice, no board to check."));

    // One unreadable log is enough to fail the whole report, even though the other log is good and
    // comes first.
    const auto bad = report({t.file("a.log"), t.file("bad.log")}, t.file("bad.html"));
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "zantipor-log: " + t.file("bad.log") + ":1: not JSON (column 2)\n");
    EXPECT_FALSE(fs::exists(t.file("bad.html"))); // no page for logs that could not be read
}

// Covers how the page file is put in place: over an earlier page, over a link, over one of the
// input logs, and in a directory that does not exist.
TEST(LogReport, PageFileIsReplacedWholeAndNeverThroughAPlantedLink)
{
    temp_dir t;
    write_text(t.file("a.log"), newer_log());
    // An earlier page is replaced, and keeps its mode.
    write_text(t.file("page.html"), "old page");
    ::chmod(t.file("page.html").c_str(), 0640);
    const auto r = report({t.file("a.log")}, t.file("page.html"));
    // The newer log alone gives status 1 because of run 7, so this is a successful write with a
    // finding.
    ASSERT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.page, "<!DOCTYPE html>"));
    struct stat st {};
    ASSERT_EQ(::stat(t.file("page.html").c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also holds.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // The whole directory listing is compared, so this has to run before the steps below add files
    // of their own.
    EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"a.log", "page.html"})); // nothing staged left

    // A link of another user's is replaced as a file; what it led to stays.
    if (::geteuid() == 0) {
        // Giving a file to another user takes root, so this part is passed over for an ordinary
        // user.
        write_text(t.file("victim"), "keep me");
        fs::create_symlink(t.file("victim"), t.file("planted.html"));
        // lchown changes the owner of the link itself; chown would follow it and change the victim
        // file instead.
        ASSERT_EQ(::lchown(t.file("planted.html").c_str(), 12345, 12345), 0);
        const auto p = report({t.file("a.log")}, t.file("planted.html"));
        EXPECT_EQ(p.status, 1) << p.err;
        EXPECT_EQ(read_text(t.file("victim")), "keep me");
        EXPECT_FALSE(fs::is_symlink(t.file("planted.html")));
        EXPECT_TRUE(has(read_text(t.file("planted.html")), "<!DOCTYPE html>"));
    }

    // Nor is a log ever written over.
    const auto over = report({t.file("a.log")}, t.file("a.log"));
    // Status 2 here comes with the log intact, as the comparison with a freshly built newer_log()
    // shows further down.
    EXPECT_EQ(over.status, 2);
    EXPECT_EQ(over.err, "zantipor-log: the report page " + t.file("a.log") + " is the log " + t.file("a.log") +
                            ": give the page a name of its own\n");
    EXPECT_EQ(read_text(t.file("a.log")), newer_log());

    // A page that cannot be written says why, with the failure status.
    const auto none = report({t.file("a.log")}, t.file("no/such/dir/page.html"));
    EXPECT_EQ(none.status, 2);
    EXPECT_TRUE(has(none.err, "zantipor-log: cannot write the report page " + t.file("no/such/dir/page.html") +
                                  " (No such file or directory)"))
        << none.err;
}

// Goes through the built program rather than the library call, so the command line is tested as
// well.
TEST(LogReport, ProgramWritesThePage)
{
    temp_dir t;
    write_text(t.file("a.log"), older_log());
    // The names are relative and the page then turns up in the temporary directory, so the program
    // runs with that as its working directory.
    const auto r = run_program(t, ZANTIPOR_LOG_EXE, {"report", "a.log", "-o", "page.html"});
    // The older log alone has no finding, so the exit status is 0 although one of its runs failed.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Report page written to page.html.\n"));
    EXPECT_TRUE(has(read_text(t.file("page.html")), "<h2>Verdict</h2>"));
    const auto missing = run_program(t, ZANTIPOR_LOG_EXE, {"report", "a.log"});
    // A missing option ends with the same status as a page that cannot be written.
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "zantipor-log: --output is required\n");
}

// --- The page in a browser ---------------------------------------------------

// Chromium's headless shell, or Chromium; "" when neither is installed.
std::string chromium()
{
    // A path in the environment wins over the installed ones and is returned unchecked; a variable
    // set to nothing counts as unset.
    if (const char* own = std::getenv("ZANTIPOR_CHROMIUM"); own && *own)
        return own;
    // The first executable in this order is taken, the headless shell before the full browser.
    for (const char* p : {"/usr/lib/chromium/chromium-headless-shell", "/usr/bin/chromium-headless-shell", "/usr/bin/chromium"})
        if (::access(p, X_OK) == 0)
            return p;
    return "";
}

// Decodes by collecting six bits per character and giving out a byte whenever eight are there. For
// "TWFu": T is 19 and W is 22, so acc is 19 * 64 + 22 = 1238 with 12 bits; shifted right by the 4
// left over, that is 77, the letter M.
std::vector<uint8_t> from_base64(const std::string& s)
{
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (const char c : s) {
        int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
                : c == '+'                                                                                ? 62
                : c == '/'                                                                                ? 63
                                                                                                          : -1;
        // Characters outside the alphabet, the "=" padding among them, are skipped and not
        // reported as errors.
        if (v < 0)
            continue;
        // Older bits run off the top of the unsigned 32-bit value, which does no harm: at most 12
        // bits are still to be used at this point.
        acc = acc << 6 | static_cast<uint32_t>(v);
        // The cast keeps the lowest eight bits after the shift, so bytes already given out drop
        // away. Fewer than eight bits left at the end of the input are padding and are discarded.
        if ((bits += 6) >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    return out;
}

// A browser driven over the DevTools protocol on a pipe (fd 3 to it, fd 4
// from it, messages ended by NUL).
class browser {
public:
    // Starts the browser as a child process in its own process group. It does not wait for the
    // browser to be ready: the first call() does that by waiting for an answer.
    browser(const std::string& exe, const std::string& profile)
    {
        // `to` carries commands to the browser and `from` its messages back. Close-on-exec shuts
        // the original ends when the browser starts, while the dup2 copies on 3 and 4 stay open.
        // Otherwise the browser would hold a write end of its own input and never see it close.
        int to[2], from[2];
        if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        // A browser that has gone fails a write, and does not end the test.
        m_old_pipe = ::signal(SIGPIPE, SIG_IGN);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setpgid(0, 0); // its helpers go with it at the end
            // Above 4 first: a pipe may have been given fd 3 or 4 itself.
            const int in = ::fcntl(to[0], F_DUPFD, 10), out = ::fcntl(from[1], F_DUPFD, 10);
            ::dup2(in, 3);
            ::dup2(out, 4);
            ::close(in);
            ::close(out);
            // The browser's own output goes nowhere, so it does not mix with the test's.
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            // A profile directory given by the caller keeps the run apart from the profile of
            // whoever runs the tests.
            const std::string dir = "--user-data-dir=" + profile;
            ::execl(exe.c_str(), exe.c_str(), "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                    "--disable-background-networking", "--disable-component-update", "--disable-sync",
                    "--remote-debugging-pipe", dir.c_str(), "about:blank", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(to[0]);
        ::close(from[1]);
        // The parent has closed the two ends the child uses. Holding a write end of `from` here
        // would keep next() from seeing end of file when the browser exits.
        m_out = to[1];
        m_in = from[0];
    }
    // Asks the browser to close, gives it about five seconds, then kills its group. Both ways out
    // reap the child and put the old SIGPIPE handling back, since that setting belongs to the
    // whole test process.
    ~browser()
    {
        // Errors are swallowed because the browser may already be gone, and an exception leaving a
        // destructor would end the test program.
        try {
            call("Browser.close");
        } catch (...) {
        }
        ::close(m_out);
        ::close(m_in);
        // Fifty tries with 100 ms between them; WNOHANG makes waitpid return at once while the
        // browser still runs.
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                ::kill(-m_pid, SIGKILL); // helpers left behind, if any
                ::signal(SIGPIPE, m_old_pipe);
                return;
            }
            ::usleep(100000);
        }
        ::kill(-m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        ::signal(SIGPIPE, m_old_pipe);
    }

    // A command's result; events that come meanwhile are kept.
    json call(const std::string& method, const json& params = json::object(), const std::string& session = "")
    {
        // Ids count up from 1, so the answer can be told from the events, which carry no id.
        json msg = {{"id", ++m_id}, {"method", method}, {"params", params}};
        // The session stands beside the method and not in the params, as the flat session mode
        // asked for at attach time needs. Without one, the command goes to the browser as a whole.
        if (!session.empty())
            msg["sessionId"] = session;
        // The NUL has to be added as a char; as the string literal "\0" it would count as empty
        // and the browser would wait for the end of the message.
        const std::string text = msg.dump() + '\0';
        // A partial write counts as a failure, since the rest of the message is not sent later.
        if (::write(m_out, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            throw std::runtime_error("cannot write to the browser");
        for (;;) {
            json m = next();
            // A message without an id reads as -1, which no command has, so events fall through
            // and are stored.
            if (m.value("id", -1) == m_id) {
                // An error answer becomes an exception that names the command, so callers handle
                // results only.
                if (m.contains("error"))
                    throw std::runtime_error(method + ": " + m["error"].dump());
                return m["result"];
            }
            events.push_back(std::move(m));
        }
    }
    // Waits for the event `method`.
    json wait_for(const std::string& method)
    {
        // Looks first through the events already kept, then reads more. The event found stays in
        // the list, so a second wait for the same method would return it again at once; clear
        // `events` before starting something new.
        for (size_t i = 0;; ++i) {
            if (i == events.size())
                events.push_back(next());
            if (events[i].value("method", "") == method)
                return events[i];
        }
    }

    // Every message that was not the awaited answer, in order of arrival. The test reads and
    // clears it directly.
    std::vector<json> events;

private:
    // Returns the next whole message, from the buffer if one is there, else from the pipe. It
    // throws on a timeout or a closed pipe.
    json next()
    {
        // One deadline for the whole message, however many reads it takes; the steady clock does
        // not jump when the system time is set.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            // A read can bring part of a message or several at once, so the buffer is searched
            // before waiting. Without that, a message already received could sit there until the
            // deadline.
            if (const size_t nul = m_buf.find('\0'); nul != std::string::npos) {
                json m = json::parse(m_buf.substr(0, nul));
                m_buf.erase(0, nul + 1);
                return m;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{m_in, POLLIN, 0};
            // The time left is tested before poll, because a negative timeout would make poll wait
            // without limit.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                throw std::runtime_error("no answer from the browser in 60 s");
            char chunk[65536];
            const ssize_t n = ::read(m_in, chunk, sizeof chunk);
            if (n <= 0)
                throw std::runtime_error("the browser closed its pipe");
            // Appended by length, as the chunk has no ending NUL of its own and may hold several
            // between messages.
            m_buf.append(chunk, static_cast<size_t>(n));
        }
    }

    pid_t m_pid = -1;
    sighandler_t m_old_pipe = SIG_DFL;
    int m_out = -1, m_in = -1;
    int m_id = 0;
    // Bytes received but not yet returned by next(), possibly ending in half a message.
    std::string m_buf;
};

// Loads the page in a real browser at two widths and checks what it requests, what text is shown
// and where things are laid out.
TEST(LogReportBrowser, PageRendersAloneInNarrowAndWideWindows)
{
    const std::string exe = chromium();
    // A missing browser fails the test and does not skip it.
    ASSERT_FALSE(exe.empty()) << "no Chromium installed (Debian's chromium-headless-shell or chromium, "
                                 "in the ship set): the page cannot be rendered in a browser";
    temp_dir t;
    write_text(t.file("old.log"), older_log());
    write_text(t.file("new.log"), newer_log());
    const auto r = report({t.file("old.log"), t.file("new.log")}, t.file("page.html"));
    ASSERT_EQ(r.status, 1) << r.err;
    const std::string url = "file://" + t.file("page.html");

    // Declared after t and so destroyed before it: the browser is shut down while its profile
    // directory still exists.
    browser b(exe, t.file("profile"));
    const std::string target = b.call("Target.createTarget", {{"url", "about:blank"}})["targetId"];
    const std::string s = b.call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}})["sessionId"];
    // These two make the browser send the request and load events; they have to come before the
    // navigation, or the waits and counts below would find nothing.
    b.call("Network.enable", json::object(), s);
    b.call("Page.enable", json::object(), s);
    // What the page asks for is checked, not what its policy would block.
    b.call("Page.setBypassCSP", {{"enabled", true}}, s);

    // Widths under 600 are also emulated as a mobile device, so 360 is and 1400 is not.
    for (const int width : {360, 1400}) {
        SCOPED_TRACE("window " + std::to_string(width) + " px wide");
        b.call("Emulation.setDeviceMetricsOverride",
               {{"width", width}, {"height", 900}, {"deviceScaleFactor", 1}, {"mobile", width < 600}}, s);
        // Cleared before the navigation, not after, since events can arrive while call() waits for
        // its answer. Without it, the second round would take the first round's load event for its
        // own and count its request too.
        b.events.clear();
        b.call("Page.navigate", {{"url", url}}, s);
        b.wait_for("Page.loadEventFired");

        // Every request the page made is the page itself.
        size_t requests = 0;
        // The events that came before the load event are in the list by now, stored by call() and
        // wait_for().
        for (const auto& e : b.events)
            if (e.value("method", "") == "Network.requestWillBeSent") {
                ++requests;
                EXPECT_EQ(e["params"]["request"]["url"], url);
            }
        EXPECT_EQ(requests, 1u);

        // returnByValue brings the object back as JSON instead of a handle to it. innerText gives
        // the text as displayed, so escaped characters are read back as the reader sees them, and
        // the rectangles are in pixels measured from the window's corner.
        const json seen = b.call("Runtime.evaluate",
                                 {{"returnByValue", true},
                                  {"expression", R"((() => {
                                      const bars = [...document.querySelectorAll('#boards-chart rect.bar')]
                                          .map(r => r.getBoundingClientRect())
                                          .map(b => ({w: b.width, h: b.height, x: b.left}));
                                      const verdict = document.getElementById('verdict');
                                      return {verdict: verdict.innerText, top: verdict.getBoundingClientRect().top,
                                              chartTop: document.getElementById('boards').getBoundingClientRect().top,
                                              bars, page: document.documentElement.scrollWidth, window: innerWidth};
                                  })())"}},
                                 s)["result"]["value"];
        const std::string verdict = seen["verdict"];
        EXPECT_TRUE(has(verdict, "Verdict")) << verdict;
        EXPECT_TRUE(has(verdict, "MAC address 00:11:22:33:44:55 assigned to more than one board:")) << verdict;
        EXPECT_TRUE(has(verdict, "Run without an end (cut short, or still running), check that board:")) << verdict;
        EXPECT_TRUE(has(verdict, "host <b>st2</b>, u")) << verdict; // the log's text, as text
        EXPECT_LT(seen["top"].get<double>(), seen["chartTop"].get<double>());
        // The same three bars as in the page's source. Each must have a size, and its right edge,
        // left plus width, must lie within the window.
        ASSERT_EQ(seen["bars"].size(), 3u);
        for (const auto& bar : seen["bars"]) {
            EXPECT_GT(bar["w"].get<double>(), 0);
            EXPECT_GT(bar["h"].get<double>(), 0);
            EXPECT_LE(bar["x"].get<double>() + bar["w"].get<double>(), width);
        }
        // Readable without scrolling the page sideways.
        EXPECT_LE(seen["page"].get<int>(), seen["window"].get<int>());

        const json shot = b.call("Page.captureScreenshot", {{"format", "png"}, {"captureBeyondViewport", true}}, s);
        const auto png = from_base64(shot["data"]);
        // Makes sure the bytes compared next exist; the PNG signature alone is eight bytes long.
        ASSERT_GT(png.size(), 8u);
        // A PNG file starts with one non-text byte followed by the letters PNG, hence the range
        // from 1 up to but not including 4.
        EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
        // The width in the name keeps the two pictures apart: report-page-360.png and
        // report-page-1400.png.
        write_file(std::string(ZANTIPOR_SCREENSHOT_DIR) + "/report-page-" + std::to_string(width) + ".png", png);
    }
}

} // namespace
