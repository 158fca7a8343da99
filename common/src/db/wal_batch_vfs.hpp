#pragma once

// A SQLite VFS for a connection that writes much: its writes to the WAL are gathered in memory
// and written to the file together, one system call for a commit's frames where SQLite makes two
// for each frame (its header, then its page). A commit's frames are all in the file when the
// write of its last frame returns, before SQLite makes the commit visible to other connections;
// frames of a transaction not yet committed are written out when the connection reads, syncs,
// sizes or truncates the WAL, and once 1 MiB has gathered. Every other file the connection opens,
// and every other call, goes to the system's default VFS as is.
namespace cti::db {

// The name of the VFS, registered on the first call (not as the default); null when SQLite
// refused it.
const char* wal_batch_vfs();

} // namespace cti::db
