// Blob contents, in segments. A blob left behind by a failure is cancelled
// by its owner; the failure that left it is the one reported.
#include <algorithm>
#include <cstring>

#include "internal.h"

namespace ibx::detail {

// Moves text between memory and the engine's blobs through the loaded client. A write creates the
// blob, fills in its id and sends the text in pieces of at most 32768 bytes, a length that fits
// the unsigned short: 70000 bytes go out as 32768, 32768 and 4464. A read appends pieces until the
// engine reports the end.
void writeBlob(Database& db, Transaction& tr, const std::string& text, ISC_QUAD& id) {
    const Client& c = client();
    ISC_STATUS_ARRAY st;
    BlobHandle bh;
    std::memset(&id, 0, sizeof id);
    if (c.create_blob2(st, db.impl().handle.get(), tr.impl().handle.get(), bh.get(), &id, 0, nullptr)) throwEngine(st);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t chunk = std::min<size_t>(text.size() - pos, 32768);
        if (c.put_segment(st, bh.get(), static_cast<unsigned short>(chunk), text.data() + pos)) throwEngine(st);
        pos += chunk;
    }
    if (c.close_blob(st, bh.get())) throwEngine(st);
}

std::string readBlob(Database& db, Transaction& tr, ISC_QUAD id) {
    const Client& c = client();
    ISC_STATUS_ARRAY st;
    BlobHandle bh;
    if (c.open_blob2(st, db.impl().handle.get(), tr.impl().handle.get(), bh.get(), &id, 0, nullptr)) throwEngine(st);
    std::string out;
    char buf[32768];
    for (;;) {
        unsigned short got = 0;
        ISC_STATUS r = c.get_segment(st, bh.get(), &got, sizeof buf, buf);
        // isc_segment means the buffer was filled before the segment ended: its bytes count, and
        // the next call brings the rest.
        if (r == 0 || st[1] == isc_segment) {
            out.append(buf, got);
            continue;
        }
        if (st[1] == isc_segstr_eof) break;
        throwEngine(st);
    }
    if (c.close_blob(st, bh.get())) throwEngine(st);
    return out;
}

}  // namespace ibx::detail
