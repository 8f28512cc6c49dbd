// Advancing a production file (MAC address, serial number) to the next
// value without ever leaving it half written.
#pragma once

// Writes `text` to a new file beside `path` and renames it over `path`, so
// that the file holds either its old content or all of `text`, also when the
// run ends in between. 0 on success; 1 when the new file cannot be created,
// written or renamed, in which case `path` is unchanged and no temporary
// file is left behind.
int replace_text_file(const char* path, const char* text);
