// Writing a file's whole contents so that the file is always whole: its old contents or the new
// ones, also when the write fails part-way (a full disk, the file-size limit), when the process
// dies during it, and after a power cut once the save has reported success.
#pragma once

#include <cstddef>
#include <string>

namespace vocle {

class byte_source;

// Where the new contents wait until every byte is written.
enum class file_staging {
  // An unnamed file in the target's folder (O_TMPFILE), given a name only once it is complete:
  // a process killed during the write leaves nothing behind. On a file system without unnamed
  // files this is `named`.
  unnamed,
  // A hidden file beside the target (".NAME.XXXX-XXXX-XXXX.tmp"), locked while it is written,
  // renamed over the target once complete and removed when the save fails. A process killed
  // during the write leaves it behind, unlocked; the next save in the same folder, of whatever
  // file, removes every such file whose lock it can take. (Over an existing file an unnamed
  // staging file also has such a name for a moment, just before its rename.)
  named,
};

// Saves size bytes at data to the file at path (the narrow character set's path, as the file
// APIs take it). A plain file with one name is replaced: the new contents are written beside
// it, taking its owner and mode, flushed to the disk, and renamed over it, and then the folder
// is flushed; a failed save leaves the old file byte for byte. Through a symbolic link the file
// it names is saved; a link to a missing file makes that file, staged in the folder the link
// points into, so a failed save leaves nothing there.
//
// Written in place, because no staged file could take the old one's place, are only: a device,
// a pipe, a file with a second hard link, a file of another user (the new file could not be
// given its owner), and a file in a folder where this user may not make a file (EACCES, EPERM).
// A file written in place first gets room on the disk for the whole new contents, where the file
// system can reserve it, and is cut to their length and flushed only after the last byte: a full
// disk or quota fails such a save with the old file byte for byte, while a save killed (or a
// disk failing) part-way leaves a mix of old and new. Any other failure to stage the contents
// (no space, no free inode, no descriptor left) fails the save. A pipe that nobody reads fails at
// once. A failed write, reservation or flush, and a staging file that cannot be made, report
// "Failed to write: " and the reason on the standard error stream; a path whose folder is missing
// fails without a word.
bool save_file(const std::string& path, const char* data, std::size_t size,
               file_staging staging = file_staging::unnamed);

// The same for the bytes of a source, read once from its start in blocks and written as they
// come: the contents never lie whole in memory. The source's size, known before the first read,
// is what a write in place reserves. A source that throws or ends early fails the save like a
// failed write ("Failed to write: " and the exception's text).
bool save_file(const std::string& path, byte_source& source,
               file_staging staging = file_staging::unnamed);

}  // namespace vocle
