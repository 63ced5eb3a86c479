// The hand-off address as the browser hands it over: any text. A token that comes out must be
// one a header can carry.
#include "core/Session.h"
#include "core/services/Requester.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString payload = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto handoff = tendra::parseHandoff(payload);
    if (!handoff) return 0;
    for (const auto* token : {&handoff->token, &handoff->authToken}) {
        if (!*token || (*token)->isEmpty()) continue;
        if (!tendra::isValidToken(**token)) std::abort();
        if (!tendra::services::isValidHeaderValue("Basic " + (*token)->toLatin1())) std::abort();
    }
    return 0;
}
