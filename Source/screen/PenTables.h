#pragma once

// The pens a history block's row forms index. Consecutive blocks share one table while it has
// room: a colourful history repeats the same few thousand pens, and a table per block would hold
// each of them again in every block (two thirds of such a block's memory).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "text/Cell.h"

namespace Halcyrune::Screen {

class SharedPens {
public:
    std::size_t size() const { return table_ ? table_->pens.size() : 0; }
    std::size_t capacity() const { return table_ ? table_->pens.capacity() : 0; }
    bool empty() const { return size() == 0; }
    const Pen* data() const { return table_ ? table_->pens.data() : nullptr; }
    const Pen* begin() const { return data(); }
    const Pen* end() const { return data() + size(); }
    const Pen& operator[](std::size_t i) const { return table_->pens[i]; }

    // Names the table's contents: another table, or this one after a clear, has another serial.
    std::uint64_t serial() const { return table_ ? table_->serial : 0; }
    bool shared() const { return table_ && table_.use_count() > 1; }

    // The pens to append to; only the newest block's table grows. May throw std::bad_alloc.
    std::vector<Pen>& writable()
    {
        if (!table_)
            table_ = std::make_shared<Table>();
        return table_->pens;
    }
    void reserve(std::size_t n) { writable().reserve(n); }
    // Takes back pens appended last; the blocks sharing the table index only those before them.
    void resize(std::size_t n)
    {
        if (table_ && n < table_->pens.size())
            table_->pens.resize(n);
    }
    void shrink_to_fit()
    {
        if (table_ && !shared())
            table_->pens.shrink_to_fit();
    }
    // Empties this block's table; one shared with other blocks stays theirs.
    void clear()
    {
        if (shared()) {
            table_.reset();
        } else if (table_) {
            table_->pens.clear();
            table_->serial = nextSerial();
        }
    }
    void shareWith(const SharedPens& other) { table_ = other.table_; }
    bool sameTableAs(const SharedPens& other) const { return table_ && table_ == other.table_; }

private:
    static std::uint64_t nextSerial()
    {
        static std::atomic<std::uint64_t> counter{0}; // terminals append on threads of their own
        return counter.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    struct Table {
        std::vector<Pen> pens;
        std::uint64_t serial = nextSerial();
    };
    std::shared_ptr<Table> table_;
};

} // namespace Halcyrune::Screen
