// The new contents of one directory level's files, prepared ahead of the copy pass on worker
// threads as unnamed files in the target directory, and handed to the pass in list order.
#pragma once

#include "fileops.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// How many threads prepare files at once, and how many prepared files may wait for the pass:
// each holds a descriptor, and a level may list any number of files.
constexpr int PreparationWorkers = 4;
constexpr std::size_t PreparationWindow = 64;
// Sets the number of worker threads instead (0: every file is prepared by the pass itself,
// when it gets to the file).
inline constexpr char PreparationWorkersVariable[] = "ZEL_COPY_WORKERS";

// The number of worker threads a pass uses.
int preparationWorkers();

struct PreparedSource
{
    Platform::PreparedFile file;
    bool attempted = false; // false: not prepared ahead
    bool prepared = false;
    Platform::FileError error;
    // No entry stood at the target name when a worker looked just before it prepared the file
    // (or in a directory the pass has just made).
    bool targetSeenMissing = false;
};

// What a level's file needs to be prepared.
struct PreparationJob
{
    Platform::NativeString sourcePath;
    Platform::NativeString targetName;
    // Whether the pass may write the file at all (it is named and the target directory is open).
    bool wanted = false;
};

// The worker threads of one copy pass, lent to the preparer of each level in turn: started once,
// not once a level.
class PreparationThreads
{
public:
    explicit PreparationThreads(int count) : m_count(count) {}
    ~PreparationThreads();
    PreparationThreads(const PreparationThreads &) = delete;
    PreparationThreads &operator=(const PreparationThreads &) = delete;

    // Runs work on up to count threads, each until it returns; how many threads it got.
    int lend(const std::function<void()> &work, int count);
    // Waits until every thread lent has returned from its work.
    void reclaim();

private:
    void loop();

    const int m_count;
    std::mutex m_mutex;
    std::condition_variable m_lent;
    std::condition_variable m_returned;
    std::function<void()> m_work;
    int m_wanted = 0;  // threads still to take m_work
    int m_running = 0; // threads in m_work
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

struct PreparationOptions
{
    // A file whose target exists is not prepared ahead, as the pass will most likely leave it.
    bool leaveExisting = false;
    // Every prepared file is written to the disk before it is handed over.
    bool syncEach = false;
    // The pass has just made the target directory: its names are free, none is looked up.
    bool targetIsNew = false;
};

class FilePreparer
{
public:
    FilePreparer(const Platform::Directory *target, std::vector<PreparationJob> jobs,
                 PreparationThreads &threads, PreparationOptions options);
    // Waits for the workers; every file not taken vanishes unseen.
    ~FilePreparer();
    FilePreparer(const FilePreparer &) = delete;
    FilePreparer &operator=(const FilePreparer &) = delete;

    // What was prepared ahead for job index, waiting for a worker still at it; nothing attempted
    // where no worker got to it (then prepareNow).
    PreparedSource take(std::size_t index);
    // If job index is prepared already with no entry at its name when a worker looked: its new
    // file's id, without waiting and without taking it; otherwise nothing.
    std::optional<Platform::FileId> readyForFreeName(std::size_t index);
    // Prepares job index on the calling thread.
    PreparedSource prepareNow(std::size_t index) const;
    // The pass is done with job index (taken or not); its file, if not taken, is discarded.
    void release(std::size_t index);

private:
    enum class SlotState { Waiting, Running, Done, PassedOver };
    struct Slot
    {
        SlotState state = SlotState::Waiting;
        PreparedSource result;
    };

    void work();
    PreparedSource prepare(const PreparationJob &job) const;
    bool claimable() const;
    void advance(std::size_t index);

    static constexpr std::size_t NoneAwaited = std::size_t(-1);

    const Platform::Directory *m_target; // null: no job is wanted
    const std::vector<PreparationJob> m_jobs;
    const PreparationOptions m_options;

    std::mutex m_mutex;
    std::condition_variable m_workAvailable; // for the workers
    std::condition_variable m_ready;         // for the pass, waiting for job m_awaited
    std::vector<Slot> m_slots;
    std::size_t m_next = 0;     // the next job a worker starts
    std::size_t m_released = 0; // every job below this is done with
    std::size_t m_awaited = NoneAwaited;
    int m_idle = 0; // workers waiting for a job
    bool m_stopping = false;
    PreparationThreads &m_threads;
};
