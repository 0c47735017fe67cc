#pragma once

#include "support/PartnerDocuments.h"

#include <QByteArray>

namespace vk::bench {

// The partner's documents as the benchmarks drop them: a whole trip ordered, and an amendment of it.
inline QByteArray newOrder(int id) {
    return test::newOrder(id, test::kWholeTrip);
}

inline QByteArray amendment(int id) {
    return test::amendment(id);
}

}  // namespace vk::bench
