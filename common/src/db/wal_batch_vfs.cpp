#include "db/wal_batch_vfs.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <sqlite3.h>

namespace cti::db {

namespace {

constexpr const char* k_name = "cti-wal-batch";
// A frame of the log is a header of this size followed by its page; the header's bytes 4 to 7
// hold the size of the database after the commit in a commit's last frame and are zero in
// every other frame.
constexpr int k_frame_header = 24;
// Gathered frames of a transaction not yet committed are written out from this size on.
constexpr sqlite3_int64 k_gather_limit = sqlite3_int64{1} << 20;
// The system layer writes less than 128 KiB in one call; what is gathered goes to it in parts
// of 124 KiB.
constexpr sqlite3_int64 k_write_part = 124 * 1024;

sqlite3_vfs* root_of(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

// A log file: the system layer's file, and the writes gathered for it.
struct WalFile {
  sqlite3_file base; // first, as SQLite sees it
  sqlite3_file* real;
  unsigned char* gathered;
  sqlite3_int64 gathered_at; // the file offset of gathered[0]
  sqlite3_int64 length;
  sqlite3_int64 capacity;
  bool awaiting_page; // the last write gathered was a frame's header
  bool commit_header; // that header was a commit's last frame's
};

// The system layer's file sits after the WalFile, at an aligned offset.
constexpr std::size_t k_real_offset = (sizeof(WalFile) + 15) & ~std::size_t{15};

WalFile* wal_of(sqlite3_file* file) { return reinterpret_cast<WalFile*>(file); }
sqlite3_file* real_of(sqlite3_file* file) { return wal_of(file)->real; }

int write_out(WalFile* wal) {
  if (wal->length == 0) {
    return SQLITE_OK;
  }
  const sqlite3_int64 length = wal->length;
  wal->length = 0;
  wal->awaiting_page = false;
  wal->commit_header = false;
  for (sqlite3_int64 done = 0; done < length; done += k_write_part) {
    const auto part = static_cast<int>(std::min(k_write_part, length - done));
    if (const int rc = wal->real->pMethods->xWrite(wal->real, wal->gathered + done, part, wal->gathered_at + done);
        rc != SQLITE_OK) {
      return rc;
    }
  }
  return SQLITE_OK;
}

bool gather(WalFile* wal, const void* data, int amount, sqlite3_int64 offset) {
  const sqlite3_int64 needed = wal->length + amount;
  if (needed > wal->capacity) {
    const sqlite3_int64 capacity = std::max<sqlite3_int64>(needed, 2 * k_gather_limit);
    auto* grown = static_cast<unsigned char*>(std::realloc(wal->gathered, static_cast<std::size_t>(capacity)));
    if (grown == nullptr) {
      return false;
    }
    wal->gathered = grown;
    wal->capacity = capacity;
  }
  if (wal->length == 0) {
    wal->gathered_at = offset;
  }
  std::memcpy(wal->gathered + wal->length, data, static_cast<std::size_t>(amount));
  wal->length = needed;
  return true;
}

bool is_commit_header(const void* data) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  return (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
}

// Gathers a frame's header and then its page; a commit's last frame, and any write of another
// shape, goes out at once with everything gathered before it.
int wal_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  WalFile* wal = wal_of(file);
  if (wal->length > 0 && offset != wal->gathered_at + wal->length) {
    if (const int rc = write_out(wal); rc != SQLITE_OK) {
      return rc;
    }
  }
  const bool page = wal->awaiting_page;
  const bool header = !page && amount == k_frame_header;
  if (!(page || header) || !gather(wal, data, amount, offset)) {
    if (const int rc = write_out(wal); rc != SQLITE_OK) {
      return rc;
    }
    return wal->real->pMethods->xWrite(wal->real, data, amount, offset);
  }
  if (header) {
    wal->awaiting_page = true;
    wal->commit_header = is_commit_header(data);
    return SQLITE_OK;
  }
  wal->awaiting_page = false;
  if (wal->commit_header || wal->length >= k_gather_limit) {
    return write_out(wal);
  }
  return SQLITE_OK;
}

int wal_close(sqlite3_file* file) {
  WalFile* wal = wal_of(file);
  const int written = write_out(wal);
  const int closed = wal->real->pMethods->xClose(wal->real);
  std::free(wal->gathered);
  wal->gathered = nullptr;
  return written != SQLITE_OK ? written : closed;
}

// Calls the system layer's `method` of `file` after writing out what is gathered for it.
template <class... Params, class... Args>
int written_then(sqlite3_file* file, int (*sqlite3_io_methods::*method)(sqlite3_file*, Params...), Args... args) {
  if (const int rc = write_out(wal_of(file)); rc != SQLITE_OK) {
    return rc;
  }
  sqlite3_file* real = real_of(file);
  return (real->pMethods->*method)(real, args...);
}

int wal_read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
  return written_then(file, &sqlite3_io_methods::xRead, data, amount, offset);
}

int wal_truncate(sqlite3_file* file, sqlite3_int64 size) {
  return written_then(file, &sqlite3_io_methods::xTruncate, size);
}

int wal_sync(sqlite3_file* file, int flags) { return written_then(file, &sqlite3_io_methods::xSync, flags); }

int wal_file_size(sqlite3_file* file, sqlite3_int64* size) {
  return written_then(file, &sqlite3_io_methods::xFileSize, size);
}

int wal_lock(sqlite3_file* file, int level) { return real_of(file)->pMethods->xLock(real_of(file), level); }

int wal_unlock(sqlite3_file* file, int level) { return real_of(file)->pMethods->xUnlock(real_of(file), level); }

int wal_check_reserved_lock(sqlite3_file* file, int* out) {
  return real_of(file)->pMethods->xCheckReservedLock(real_of(file), out);
}

int wal_file_control(sqlite3_file* file, int op, void* arg) {
  return written_then(file, &sqlite3_io_methods::xFileControl, op, arg);
}

int wal_sector_size(sqlite3_file* file) { return real_of(file)->pMethods->xSectorSize(real_of(file)); }

int wal_device_characteristics(sqlite3_file* file) {
  return real_of(file)->pMethods->xDeviceCharacteristics(real_of(file));
}

// Version 1 of the methods: a log is neither shared memory nor mapped into memory.
constexpr sqlite3_io_methods k_wal_methods = {1,
                                              wal_close,
                                              wal_read,
                                              wal_write,
                                              wal_truncate,
                                              wal_sync,
                                              wal_file_size,
                                              wal_lock,
                                              wal_unlock,
                                              wal_check_reserved_lock,
                                              wal_file_control,
                                              wal_sector_size,
                                              wal_device_characteristics,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr};

int batch_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  sqlite3_vfs* root = root_of(vfs);
  if ((flags & SQLITE_OPEN_WAL) == 0) {
    return root->xOpen(root, name, file, flags, out_flags);
  }
  auto* real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + k_real_offset);
  real->pMethods = nullptr;
  file->pMethods = nullptr;
  const int rc = root->xOpen(root, name, real, flags, out_flags);
  if (rc != SQLITE_OK) {
    if (real->pMethods != nullptr) {
      real->pMethods->xClose(real);
    }
    return rc;
  }
  WalFile* wal = wal_of(file);
  wal->real = real;
  wal->gathered = nullptr;
  wal->gathered_at = 0;
  wal->length = 0;
  wal->capacity = 0;
  wal->awaiting_page = false;
  wal->commit_header = false;
  file->pMethods = &k_wal_methods;
  return SQLITE_OK;
}

// Calls the system layer's `method` for `vfs`.
template <class Method, class... Args> auto on_root(sqlite3_vfs* vfs, Method sqlite3_vfs::*method, Args... args) {
  sqlite3_vfs* root = root_of(vfs);
  return (root->*method)(root, args...);
}

int batch_delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  return on_root(vfs, &sqlite3_vfs::xDelete, name, sync_dir);
}

int batch_access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return on_root(vfs, &sqlite3_vfs::xAccess, name, flags, out);
}

int batch_full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return on_root(vfs, &sqlite3_vfs::xFullPathname, name, size, out);
}

void* batch_dl_open(sqlite3_vfs* vfs, const char* name) { return on_root(vfs, &sqlite3_vfs::xDlOpen, name); }

void batch_dl_error(sqlite3_vfs* vfs, int size, char* out) { on_root(vfs, &sqlite3_vfs::xDlError, size, out); }

void (*batch_dl_sym(sqlite3_vfs* vfs, void* library, const char* symbol))() {
  return on_root(vfs, &sqlite3_vfs::xDlSym, library, symbol);
}

void batch_dl_close(sqlite3_vfs* vfs, void* library) { on_root(vfs, &sqlite3_vfs::xDlClose, library); }

int batch_randomness(sqlite3_vfs* vfs, int size, char* out) {
  return on_root(vfs, &sqlite3_vfs::xRandomness, size, out);
}

int batch_sleep(sqlite3_vfs* vfs, int microseconds) { return on_root(vfs, &sqlite3_vfs::xSleep, microseconds); }

int batch_current_time(sqlite3_vfs* vfs, double* out) { return on_root(vfs, &sqlite3_vfs::xCurrentTime, out); }

int batch_last_error(sqlite3_vfs* vfs, int size, char* out) {
  return on_root(vfs, &sqlite3_vfs::xGetLastError, size, out);
}

int batch_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return on_root(vfs, &sqlite3_vfs::xCurrentTimeInt64, out);
}

const char* register_vfs() {
  sqlite3_vfs* root = sqlite3_vfs_find(nullptr);
  if (root == nullptr || root->iVersion < 2) {
    return nullptr;
  }
  static sqlite3_vfs batch = {};
  batch.iVersion = 2;
  batch.szOsFile = static_cast<int>(k_real_offset) + root->szOsFile; // a log's WalFile, then its file
  batch.mxPathname = root->mxPathname;
  batch.zName = k_name;
  batch.pAppData = root;
  batch.xOpen = batch_open;
  batch.xDelete = batch_delete;
  batch.xAccess = batch_access;
  batch.xFullPathname = batch_full_pathname;
  batch.xDlOpen = batch_dl_open;
  batch.xDlError = batch_dl_error;
  batch.xDlSym = batch_dl_sym;
  batch.xDlClose = batch_dl_close;
  batch.xRandomness = batch_randomness;
  batch.xSleep = batch_sleep;
  batch.xCurrentTime = batch_current_time;
  batch.xGetLastError = batch_last_error;
  batch.xCurrentTimeInt64 = batch_current_time_int64;
  return sqlite3_vfs_register(&batch, 0) == SQLITE_OK ? k_name : nullptr;
}

} // namespace

const char* wal_batch_vfs() {
  static const char* const name = register_vfs();
  return name;
}

} // namespace cti::db
