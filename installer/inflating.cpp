// The two-thread hand-over of the unpacking: one thread inflates, the other writes.
#include "installer/inflating.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace installer {

namespace {

// The archive is inflated on a second thread while this one creates and writes the files: on
// two cores the inflating and the writing (mostly system calls) overlap. The inflating thread
// walks the archive and hands each entry and its data, in archive order, through a bounded
// queue: at most kPieces pieces of at most kPieceSize bytes and kItems items in flight, whatever
// the archive holds.
class Inflating {
  public:
    static constexpr std::size_t kPieces = 16;
    static constexpr std::size_t kPieceSize = 256 * 1024;
    static constexpr std::size_t kItems = 256;
    // Items handed over at a time.
    static constexpr std::size_t kBatch = 32;

    explicit Inflating(platform::ZipReader& zr) : zr_(zr) {
        for (std::size_t k = 0; k < kPieces; ++k)
            sli_Free_.push_back(std::make_unique<char[]>(kPieceSize));
    }
    Inflating(const Inflating&) = delete;
    Inflating& operator=(const Inflating&) = delete;
    ~Inflating() { Stop(); }

    // Starts the inflating thread; false when the system gives no thread.
    bool Start() {
        try {
            thread_ = std::thread([this] { Produce(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    // Takes each entry off the queue, in archive order, and hands it to fn_Entry with its data.
    // The first error (fn_Entry's, the archive's) ends the walk and is returned.
    Error Run(const EntryFn& fn_Entry) {
        Error err;
        for (;;) {
            Item item = Pop();
            if (item.kind == Item::End) {
                err = std::move(item.err);
                break;
            }
            // An entry: its data items (none for a folder) follow it.
            bool bl_Drained = item.entry.IsDirectory();
            const EntryData fn_Data = [&](const platform::ZipReader::Sink& sink) -> Error {
                Error first;
                while (!bl_Drained) {
                    Item piece = Pop();
                    if (piece.kind == Item::DataEnd) {
                        bl_Drained = true;
                        if (!first) first = std::move(piece.err);
                    } else {
                        if (!first) first = sink(piece.data.get(), piece.size);
                        Recycle(std::move(piece.data));
                    }
                }
                return first;
            };
            err = fn_Entry(item.entry, item.i_Index, fn_Data);
            if (err) break;
            // Data the entry did not need (none is passed on when all is well).
            if (!bl_Drained) {
                if (Error data = fn_Data([](const char*, std::size_t) -> Error { return {}; })) {
                    err = data;
                    break;
                }
            }
        }
        Stop();
        return err;
    }

  private:
    struct Item {
        enum Kind { Entry, Data, DataEnd, End } kind = End;
        platform::ZipEntry entry;
        uint64_t i_Index = 0;
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
        Error err;
    };

    void Produce() {
        Error err = zr_.ForEach([this](const platform::ZipEntry& entry, uint64_t i) -> Error {
            Item item;
            item.kind = Item::Entry;
            item.entry = entry;
            item.i_Index = i;
            if (!Push(std::move(item))) return std::string("stopped");
            if (entry.IsDirectory()) return std::nullopt;
            Error data = zr_.Extract(entry, [this](const char* p, std::size_t n) -> Error {
                while (n > 0) {
                    Item piece;
                    piece.kind = Item::Data;
                    piece.data = TakeFree();
                    if (!piece.data) return std::string("stopped");
                    piece.size = std::min(n, kPieceSize);
                    std::memcpy(piece.data.get(), p, piece.size);
                    p += piece.size;
                    n -= piece.size;
                    if (!Push(std::move(piece))) return std::string("stopped");
                }
                return std::nullopt;
            });
            Item end;
            end.kind = Item::DataEnd;
            end.err = data;
            if (!Push(std::move(end))) return std::string("stopped");
            // The walk ends at a damaged entry, as it does unpacking on one thread.
            return data;
        });
        Item end;
        end.kind = Item::End;
        // An entry's own error reaches the writer with its data; what ends the walk itself
        // (the central directory) comes last.
        end.err = err;
        Push(std::move(end));
    }

    // The queue is handed over in batches: each side takes the lock once per batch, and sleeps
    // and is woken only when it has to. An item at a time would cost more in locking and
    // wake-ups than the second core gives.

    // Inflating side: items gather in sli_Out_ and go over kBatch at a time.
    bool Push(Item item) {
        const bool bl_Last = item.kind == Item::End;
        sli_Out_.push_back(std::move(item));
        if (bl_Last || sli_Out_.size() >= kBatch) return Flush();
        return true;
    }

    bool Flush() {
        std::unique_lock lock(mtx_);
        ++i_InflaterWaits_;
        cvInflater_.wait(lock, [this] { return bl_Stop_ || sli_Items_.size() < kItems; });
        --i_InflaterWaits_;
        if (bl_Stop_) return false;
        for (Item& item : sli_Out_) sli_Items_.push_back(std::move(item));
        sli_Out_.clear();
        if (i_WriterWaits_ > 0) cvWriter_.notify_one();
        return true;
    }

    // A free buffer for a piece; null once stopped.
    std::unique_ptr<char[]> TakeFree() {
        if (sli_OwnFree_.empty()) {
            // What is gathered goes first: the writer gives buffers back as it uses them up.
            if (!sli_Out_.empty() && !Flush()) return nullptr;
            std::unique_lock lock(mtx_);
            ++i_InflaterWaits_;
            cvInflater_.wait(lock, [this] { return bl_Stop_ || !sli_Free_.empty(); });
            --i_InflaterWaits_;
            if (bl_Stop_) return nullptr;
            sli_OwnFree_.swap(sli_Free_);
        }
        std::unique_ptr<char[]> buf = std::move(sli_OwnFree_.back());
        sli_OwnFree_.pop_back();
        return buf;
    }

    // Writing side: takes all that is queued at once, and gives back the buffers it used.
    Item Pop() {
        if (sli_In_.empty()) {
            std::unique_lock lock(mtx_);
            for (auto& buf : sli_Used_) sli_Free_.push_back(std::move(buf));
            sli_Used_.clear();
            if (i_InflaterWaits_ > 0) cvInflater_.notify_one();
            ++i_WriterWaits_;
            cvWriter_.wait(lock, [this] { return !sli_Items_.empty(); });
            --i_WriterWaits_;
            sli_In_.swap(sli_Items_);
            if (i_InflaterWaits_ > 0) cvInflater_.notify_one();
        }
        Item item = std::move(sli_In_.front());
        sli_In_.pop_front();
        return item;
    }

    void Recycle(std::unique_ptr<char[]> buf) { sli_Used_.push_back(std::move(buf)); }

    void Stop() {
        {
            std::lock_guard lock(mtx_);
            bl_Stop_ = true;
            cvInflater_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }

    platform::ZipReader& zr_;
    std::thread thread_;
    std::mutex mtx_;
    std::condition_variable cvInflater_;
    std::condition_variable cvWriter_;
    int i_InflaterWaits_ = 0;
    int i_WriterWaits_ = 0;
    bool bl_Stop_ = false;
    // Shared, under mtx_: the items handed over and the buffers given back.
    std::deque<Item> sli_Items_;
    std::vector<std::unique_ptr<char[]>> sli_Free_;
    // The inflating thread's own.
    std::vector<Item> sli_Out_;
    std::vector<std::unique_ptr<char[]>> sli_OwnFree_;
    // The writing thread's own.
    std::deque<Item> sli_In_;
    std::vector<std::unique_ptr<char[]>> sli_Used_;
};

}  // namespace

Error ExtractAll(platform::ZipReader& zr, const EntryFn& fn_Entry) {
    {
        Inflating inflating(zr);
        if (inflating.Start()) return inflating.Run(fn_Entry);
    }
    return zr.ForEach([&](const platform::ZipEntry& entry, uint64_t i) -> Error {
        return fn_Entry(entry, i, [&](const platform::ZipReader::Sink& sink) -> Error {
            return zr.Extract(entry, sink);
        });
    });
}

}  // namespace installer
