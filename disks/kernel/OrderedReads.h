#pragma once

// Parts of a filesystem's tables read ahead on a few threads and taken one
// after another in their order: a scan that would wait on each read in turn
// (the kernel reading its tables block by block, making an inode of each
// record) has several under way at once, and hands its files on in the order
// of their inode numbers all the same. Each part belongs to a lane, and each
// lane is read by a thread of its own, its parts in order: parts that would
// contend in the kernel (xfs: one allocation group's, behind one lock) share
// a lane. A lane reads at most `ahead` parts before they are taken, so what
// is held stays bounded whatever the filesystem. A read that throws (an
// allocation that fails) ends its lane, and taking its part throws the same
// on the taker's thread, where a reader thread's throw would end the process.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace disks {

template <typename Part>
class OrderedReads {
public:
    // Reads parts 0 to laneOf.size() - 1 by `read`, part i on lane laneOf[i]'s
    // thread (lanes 0 to `lanes` - 1), each part once.
    OrderedReads(std::vector<unsigned> laneOf, unsigned lanes, std::size_t ahead, std::function<Part(std::size_t)> read)
        : laneOf_(std::move(laneOf)),
          ahead_(std::max<std::size_t>(1, ahead)),
          read_(std::move(read)),
          lanes_(std::max(1u, lanes)) {
        for (std::size_t part = 0; part < laneOf_.size(); ++part)
            lanes_[laneOf_[part] % lanes_.size()].parts.push_back(part);
        for (Lane& lane : lanes_)
            if (!lane.parts.empty()) threads_.emplace_back([this, &lane] { readLane(lane); });
    }

    OrderedReads(const OrderedReads&) = delete;
    OrderedReads& operator=(const OrderedReads&) = delete;

    // The parts not taken yet are left: each lane ends after the part in hand.
    ~OrderedReads() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

    std::size_t count() const { return laneOf_.size(); }

    // The next part in order, once it is read; count() times at most.
    Part take() {
        Lane& lane = lanes_[laneOf_[taken_++] % lanes_.size()];
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !lane.read.empty() || lane.failed; });
        if (lane.read.empty()) std::rethrow_exception(lane.failed);
        Part part = std::move(lane.read.front());
        lane.read.pop_front();
        lock.unlock();
        changed_.notify_all();
        return part;
    }

private:
    struct Lane {
        std::vector<std::size_t> parts;  // in order
        std::deque<Part> read;           // read and not yet taken, in order
        std::exception_ptr failed;       // what ended the lane's reads, after them
    };

    void readLane(Lane& lane) {
        for (const std::size_t part : lane.parts) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || lane.read.size() < ahead_; });
                if (stopping_) return;
            }
            try {
                Part read = read_(part);
                const std::lock_guard lock(mutex_);
                lane.read.push_back(std::move(read));
            } catch (...) {
                const std::lock_guard lock(mutex_);
                lane.failed = std::current_exception();
            }
            changed_.notify_all();
            if (lane.failed) return;
        }
    }

    const std::vector<unsigned> laneOf_;
    const std::size_t ahead_;
    const std::function<Part(std::size_t)> read_;
    std::vector<Lane> lanes_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t taken_ = 0;  // by the one thread that takes
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// How many lanes a scan reads at once: a few, whatever the machine.
inline unsigned tableReaders() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

}  // namespace disks
