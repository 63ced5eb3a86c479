#pragma once

#include <QString>

#include <cstdint>

namespace tendra::ids {

// Random (version 4) UUID in lower-case text form without braces.
QString uuid();

// ULID: 48-bit millisecond time stamp and 80 random bits in Crockford base 32 (26 characters).
// Sorts by time as text.
QString ulid(std::int64_t nowMs);

}  // namespace tendra::ids
