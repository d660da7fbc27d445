/*
 * Queues seek requests and merges them on arrival, so that few are left to carry out. An absolute
 * request empties the queue before it goes in, and a relative one is either summed into the last
 * entry or appended. add() works at the back and take() at the front, which keeps the remaining
 * requests in their order.
 */
#include "player/SeekRequest.h"

#include <limits>

namespace telmora {

namespace {

// Amounts of one sign, added without overflow: either sum is far past both
// ends of any recording.
std::int64_t addUp(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return a < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return sum;
}

bool sameRegion(const Rectangle& a, const Rectangle& b)
{
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

}  // namespace

bool SeekRequest::absolute() const
{
    switch (kind) {
    case Kind::ToTime:
    case Kind::First:
    case Kind::Last:
    case Kind::Fraction:
        return true;
    case Kind::ByTime:
    case Kind::ByRecords:
    case Kind::ByMarks:
    case Kind::Back:
    case Kind::ByChanges:
        break;
    }
    return false;
}

void SeekQueue::add(const SeekRequest& request)
{
    if (request.absolute()) {
        queued.assign(1, request);
        return;
    }
    if (!queued.empty()) {
        SeekRequest& last = queued.back();
        // Back carries no distance, so two of them stay two requests. Zero counts with the
        // positive amounts: 0 after 5 joins it, 0 after -5 does not.
        const bool addsUp = last.kind == request.kind && request.kind != SeekRequest::Kind::Back &&
                            (last.amount < 0) == (request.amount < 0) &&
                            sameRegion(last.region, request.region);
        if (addsUp) {
            last.amount = addUp(last.amount, request.amount);
            return;
        }
    }
    queued.push_back(request);
}

std::optional<SeekRequest> SeekQueue::take()
{
    if (queued.empty())
        return std::nullopt;
    SeekRequest first = queued.front();
    queued.pop_front();
    return first;
}

}  // namespace telmora
