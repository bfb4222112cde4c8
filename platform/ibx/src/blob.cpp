// Blob contents, in segments.
#include <algorithm>
#include <cstring>

#include "internal.h"

namespace ibx::detail {

void writeBlob(Database& db, Transaction& tr, const std::string& text, ISC_QUAD& id) {
    const Client& c = client();
    ISC_STATUS_ARRAY st;
    isc_blob_handle bh = 0;
    std::memset(&id, 0, sizeof id);
    if (c.create_blob2(st, &db.impl().handle, &tr.impl().handle, &bh, &id, 0, nullptr)) throwEngine(st);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t chunk = std::min<size_t>(text.size() - pos, 32768);
        if (c.put_segment(st, &bh, static_cast<unsigned short>(chunk), text.data() + pos)) {
            ISC_STATUS_ARRAY st2;
            c.close_blob(st2, &bh);
            throwEngine(st);
        }
        pos += chunk;
    }
    if (c.close_blob(st, &bh)) throwEngine(st);
}

std::string readBlob(Database& db, Transaction& tr, ISC_QUAD id) {
    const Client& c = client();
    ISC_STATUS_ARRAY st;
    isc_blob_handle bh = 0;
    if (c.open_blob2(st, &db.impl().handle, &tr.impl().handle, &bh, &id, 0, nullptr)) throwEngine(st);
    std::string out;
    char buf[32768];
    for (;;) {
        unsigned short got = 0;
        ISC_STATUS r = c.get_segment(st, &bh, &got, sizeof buf, buf);
        if (r == 0 || st[1] == isc_segment) {
            out.append(buf, got);
            continue;
        }
        if (st[1] == isc_segstr_eof) break;
        ISC_STATUS_ARRAY st2;
        c.close_blob(st2, &bh);
        throwEngine(st);
    }
    if (c.close_blob(st, &bh)) throwEngine(st);
    return out;
}

}  // namespace ibx::detail
