// Advancing a production file (MAC address, serial number) to the next
// value without ever leaving it half written.
#pragma once

#include <string>

// A file's new content, written to a new file beside it first and put in
// its place in one step, so that the file holds either its old content or
// all of the new, also when the run ends in between.
//
// Staging and committing are apart so that a caller can make sure the new
// content is on disk before it changes the flash, and replace the file only
// once the flash holds what the old content named. A staged copy that is
// never committed is removed again.
class staged_file {
public:
    explicit staged_file(const char* path) : m_path(path) {}
    ~staged_file();
    staged_file(const staged_file&) = delete;
    staged_file& operator=(const staged_file&) = delete;

    // Writes `text` to a new file beside the file. 0 on success; 1 when it
    // cannot be created or written completely (nothing is left behind).
    int stage(const std::string& text);
    // Puts the staged copy in place of the file. 0 on success; 1 when it
    // cannot, in which case the file is unchanged. (Where renaming over a
    // file is refused, the old file is removed first; should the rename then
    // still fail, the new content stays under the staged name.)
    int commit();

private:
    std::string m_path;
    std::string m_temp;
    bool m_pending = false; // a staged copy exists that nothing refers to yet
};

// The n-th name (0-99) tried for the staged copy of `path`: the same name
// with the extension "~NN". DOS accepts only one dot in a name of eight plus
// three characters, so a name such as MAC.TXT.~0 could never be created
// there; MAC.~00 can.
std::string staged_name(const std::string& path, int n);

// What the operator is told when a production file cannot be staged or
// committed: "unable to open output file ...". Returns 1.
int report_file_not_replaced(const char* path);

// Stages `text` and commits it at once. 0 on success; 1 when the new file
// cannot be created, written or renamed, in which case `path` is unchanged
// and no temporary file is left behind.
int replace_text_file(const char* path, const char* text);
