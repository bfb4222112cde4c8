#pragma once
// One owner per engine handle. The owner frees its handle in its destructor
// and never throws there; the calls that end a handle on purpose (commit,
// detach, dropping a statement, closing a blob) report their failure instead.
#include <utility>

#include "client.h"

namespace ibx::detail {

template <class H, void (*Free)(H*) noexcept>
class Handle {
public:
    Handle() = default;
    ~Handle() { reset(); }
    Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, 0)) {}
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = std::exchange(o.h_, 0);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    explicit operator bool() const { return h_ != 0; }
    // The isc_ calls take the handle's address: they fill it, and zero it when they end it.
    H* get() { return &h_; }
    // Frees the handle without a word: for destructors and for paths that
    // already report an earlier failure.
    void reset() noexcept {
        if (h_) Free(&h_);
        h_ = 0;
    }
    // Forgets a handle that the engine no longer knows (it went with its attachment).
    void release() noexcept { h_ = 0; }

private:
    H h_ = 0;
};

void detachQuietly(isc_db_handle* h) noexcept;
void rollBackQuietly(isc_tr_handle* h) noexcept;
void dropQuietly(isc_stmt_handle* h) noexcept;
void cancelQuietly(isc_blob_handle* h) noexcept;

using AttachmentHandle = Handle<isc_db_handle, detachQuietly>;
using TransactionHandle = Handle<isc_tr_handle, rollBackQuietly>;
using StatementHandle = Handle<isc_stmt_handle, dropQuietly>;
using BlobHandle = Handle<isc_blob_handle, cancelQuietly>;

}  // namespace ibx::detail
