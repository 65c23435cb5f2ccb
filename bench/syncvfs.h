/*
 * Wraps SQLite's default file system so that every xSync on any file it opens adds one to a
 * process-wide counter before passing the call on. install() saves the default file system in
 * real() and registers a new one whose files are a File header followed by the real file. That new
 * file system becomes the default. open() places the real file right after the header and gives
 * the wrapper a method table matching the real file's io-methods version. Every other call goes
 * straight through in(f) to the real file.
 */
#pragma once

#include <sqlite3.h>

#include <array>
#include <atomic>
#include <cstdint>

// For the storage benchmarks: a SQLite file system that is the default one with every sync to disk counted.
// Installed as the default before a box opens, it sees every sync any box makes (commits, checkpoints, journal
// headers), whatever SQLite decides to sync.
namespace syncvfs {

// A function-local static, so the counter exists on first use whatever the order of
// initialization. Relaxed order is enough because only the total is read.
inline std::atomic<std::uint64_t> &syncs()
{
    static std::atomic<std::uint64_t> count{0};
    return count;
}

namespace detail {

    // The file system that was the default when install() ran; every forwarded call goes to it, so
    // it must be set before any wrapper is used.
    inline sqlite3_vfs *&real()
    {
        static sqlite3_vfs *vfs = nullptr;
        return vfs;
    }

    // base must come first so that SQLite's sqlite3_file pointer and the File pointer are the same
    // address. The real file's storage follows the struct in the same block, which szOsFile sizes.
    struct File {
        sqlite3_file base;
        sqlite3_file *inner;
    };

    inline sqlite3_file *in(sqlite3_file *file) { return reinterpret_cast<File *>(file)->inner; }

    // Clearing pMethods marks the wrapper closed, so nothing more is sent to the closed real file
    // through it.
    inline int close(sqlite3_file *f)
    {
        const int rc = in(f)->pMethods->xClose(in(f));
        f->pMethods = nullptr;
        return rc;
    }
    inline int read(sqlite3_file *f, void *b, int n, sqlite3_int64 o) { return in(f)->pMethods->xRead(in(f), b, n, o); }
    inline int write(sqlite3_file *f, const void *b, int n, sqlite3_int64 o)
    {
        return in(f)->pMethods->xWrite(in(f), b, n, o);
    }
    inline int truncate(sqlite3_file *f, sqlite3_int64 s) { return in(f)->pMethods->xTruncate(in(f), s); }
    // Counts every call, including those the real sync then fails.
    inline int sync(sqlite3_file *f, int flags)
    {
        syncs().fetch_add(1, std::memory_order_relaxed);
        return in(f)->pMethods->xSync(in(f), flags);
    }
    inline int fileSize(sqlite3_file *f, sqlite3_int64 *s) { return in(f)->pMethods->xFileSize(in(f), s); }
    inline int lock(sqlite3_file *f, int l) { return in(f)->pMethods->xLock(in(f), l); }
    inline int unlock(sqlite3_file *f, int l) { return in(f)->pMethods->xUnlock(in(f), l); }
    inline int checkReserved(sqlite3_file *f, int *r) { return in(f)->pMethods->xCheckReservedLock(in(f), r); }
    inline int fileControl(sqlite3_file *f, int op, void *a) { return in(f)->pMethods->xFileControl(in(f), op, a); }
    inline int sectorSize(sqlite3_file *f) { return in(f)->pMethods->xSectorSize(in(f)); }
    inline int deviceCharacteristics(sqlite3_file *f) { return in(f)->pMethods->xDeviceCharacteristics(in(f)); }
    inline int shmMap(sqlite3_file *f, int i, int sz, int e, void volatile **p)
    {
        return in(f)->pMethods->xShmMap(in(f), i, sz, e, p);
    }
    inline int shmLock(sqlite3_file *f, int o, int n, int fl) { return in(f)->pMethods->xShmLock(in(f), o, n, fl); }
    inline void shmBarrier(sqlite3_file *f) { in(f)->pMethods->xShmBarrier(in(f)); }
    inline int shmUnmap(sqlite3_file *f, int d) { return in(f)->pMethods->xShmUnmap(in(f), d); }
    inline int fetch(sqlite3_file *f, sqlite3_int64 o, int n, void **p) { return in(f)->pMethods->xFetch(in(f), o, n, p); }
    inline int unfetch(sqlite3_file *f, sqlite3_int64 o, void *p) { return in(f)->pMethods->xUnfetch(in(f), o, p); }

    // The methods of a file of SQLite's io-methods version 1 to 3.
    inline const sqlite3_io_methods *methods(int version)
    {
        // Built once and indexed by version, with slot 0 unused. Version 2 adds the shared-memory
        // calls and version 3 adds fetch and unfetch; lower versions leave them null as SQLite
        // expects.
        static const auto table = [] {
            std::array<sqlite3_io_methods, 4> t{};
            for (int v = 1; v <= 3; ++v) {
                t[size_t(v)] = sqlite3_io_methods{v, close, read, write, truncate, sync, fileSize, lock, unlock,
                                                  checkReserved, fileControl, sectorSize, deviceCharacteristics,
                                                  v >= 2 ? shmMap : nullptr, v >= 2 ? shmLock : nullptr,
                                                  v >= 2 ? shmBarrier : nullptr, v >= 2 ? shmUnmap : nullptr,
                                                  v >= 3 ? fetch : nullptr, v >= 3 ? unfetch : nullptr};
            }
            return t;
        }();
        // Versions below 1 are read as 1; for example, version 3 gives &table[3].
        return &table[size_t(version < 1 ? 1 : version)];
    }

    inline int open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
    {
        auto *wrapper = reinterpret_cast<File *>(file);
        // wrapper + 1 is the first byte after the header, inside the szOsFile bytes SQLite
        // allocated for this file.
        wrapper->inner = reinterpret_cast<sqlite3_file *>(wrapper + 1);
        const int rc = real()->xOpen(real(), name, wrapper->inner, flags, outFlags);
        const sqlite3_io_methods *inner = wrapper->inner->pMethods;
        // If the real open left no methods, the wrapper has none either, so SQLite sees the same
        // open state. Versions above 3 are capped at 3, the highest the table holds.
        wrapper->base.pMethods = inner ? methods(inner->iVersion > 3 ? 3 : inner->iVersion) : nullptr;
        return rc;
    }
    inline int remove(sqlite3_vfs *, const char *name, int dirSync) { return real()->xDelete(real(), name, dirSync); }
    inline int access(sqlite3_vfs *, const char *name, int flags, int *out)
    {
        return real()->xAccess(real(), name, flags, out);
    }
    inline int fullPath(sqlite3_vfs *, const char *name, int n, char *out)
    {
        return real()->xFullPathname(real(), name, n, out);
    }
    inline int randomness(sqlite3_vfs *, int n, char *out) { return real()->xRandomness(real(), n, out); }
    inline int sleep(sqlite3_vfs *, int us) { return real()->xSleep(real(), us); }
    inline int currentTime(sqlite3_vfs *, double *t) { return real()->xCurrentTime(real(), t); }
    inline int lastError(sqlite3_vfs *, int n, char *out) { return real()->xGetLastError(real(), n, out); }
    inline int currentTime64(sqlite3_vfs *, sqlite3_int64 *t) { return real()->xCurrentTimeInt64(real(), t); }

} // namespace detail

// Makes the counting file system SQLite's default (once).
inline void install()
{
    // The lambda runs once per process as a static initializer; later calls do nothing.
    static bool installed = [] {
        detail::real() = sqlite3_vfs_find(nullptr);
        // Static because SQLite keeps the registered pointer for the rest of the process.
        static sqlite3_vfs vfs{};
        vfs.iVersion = 2;
        // For example, if the real file needs N bytes, SQLite allocates sizeof(File) + N bytes,
        // enough for the header and the real file behind it.
        vfs.szOsFile = int(sizeof(detail::File)) + detail::real()->szOsFile;
        vfs.mxPathname = detail::real()->mxPathname;
        vfs.zName = "counting-syncs";
        vfs.xOpen = detail::open;
        vfs.xDelete = detail::remove;
        vfs.xAccess = detail::access;
        vfs.xFullPathname = detail::fullPath;
        vfs.xRandomness = detail::randomness;
        vfs.xSleep = detail::sleep;
        vfs.xCurrentTime = detail::currentTime;
        vfs.xGetLastError = detail::lastError;
        vfs.xCurrentTimeInt64 = detail::currentTime64;
        // The second argument 1 makes this file system the default for connections opened from now
        // on.
        return sqlite3_vfs_register(&vfs, 1) == SQLITE_OK;
    }();
    (void)installed;
}

} // namespace syncvfs
