#pragma once
// Coefficient tables hold one row per processing rate they serve, the rate first.

#include <array>
#include <cstddef>

namespace aurelith {

/// The row of a table keyed by processing rate, or nullptr for a rate the table does not have.
template <class Row, std::size_t N>
constexpr const Row* rowForRate(const std::array<Row, N>& table, double rate) {
    for (const Row& row : table) {
        if (row.rate == rate) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace aurelith
