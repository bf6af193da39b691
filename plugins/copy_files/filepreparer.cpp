// Worker threads that prepare a level's files in a window ahead of the pass: they touch nothing
// but the new unnamed files, so what the pass shows and changes stays in list order.

#include "filepreparer.h"

#include <QtGlobal>

#include <algorithm>

using Platform::EntryType;
using Platform::FileError;

int preparationWorkers()
{
    bool set = false;
    const int workers = qEnvironmentVariableIntValue(PreparationWorkersVariable, &set);
    return set ? std::clamp(workers, 0, 64) : PreparationWorkers;
}

PreparationThreads::~PreparationThreads()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_lent.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
}

int PreparationThreads::lend(const std::function<void()> &work, int count)
{
    {
        const std::lock_guard lock(m_mutex);
        count = std::min(count, m_count);
        try {
            while (int(m_threads.size()) < count)
                m_threads.emplace_back(&PreparationThreads::loop, this);
        } catch (const std::system_error &) {
            // No more threads to be had: the ones running will do.
        }
        m_work = work;
        m_wanted = std::min(count, int(m_threads.size()));
        count = m_wanted;
    }
    m_lent.notify_all();
    return count;
}

void PreparationThreads::reclaim()
{
    std::unique_lock lock(m_mutex);
    m_wanted = 0;
    m_returned.wait(lock, [this] { return m_running == 0; });
    m_work = nullptr;
}

void PreparationThreads::loop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_lent.wait(lock, [this] { return m_stopping || m_wanted > 0; });
        if (m_stopping)
            return;
        --m_wanted;
        ++m_running;
        const std::function<void()> work = m_work;
        lock.unlock();
        work();
        lock.lock();
        if (--m_running == 0)
            m_returned.notify_all();
    }
}

FilePreparer::FilePreparer(const Platform::Directory *target, std::vector<PreparationJob> jobs,
                           PreparationThreads &threads, PreparationOptions options)
    : m_target(target), m_jobs(std::move(jobs)), m_options(options), m_slots(m_jobs.size()),
      m_threads(threads)
{
    // A level of one file gains nothing from a thread.
    if (m_jobs.size() >= 2)
        m_threads.lend([this] { work(); }, int(std::min<std::size_t>(m_jobs.size(), PreparationWindow)));
}

FilePreparer::~FilePreparer()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_workAvailable.notify_all();
    m_threads.reclaim();
}

PreparedSource FilePreparer::prepareNow(std::size_t index) const
{
    return prepare(m_jobs[index]);
}

PreparedSource FilePreparer::prepare(const PreparationJob &job) const
{
    PreparedSource result;
    result.attempted = true;
    result.prepared = job.wanted && m_target && result.file.prepare(job.sourcePath, *m_target, result.error);
    if (result.prepared && m_options.syncEach && !result.file.syncData(result.error)) {
        result.file = Platform::PreparedFile();
        result.prepared = false;
    }
    return result;
}

bool FilePreparer::claimable() const
{
    return m_next < m_jobs.size() && m_next < m_released + PreparationWindow;
}

void FilePreparer::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_workAvailable.wait(lock, [this] { return m_stopping || claimable(); });
        --m_idle;
        if (m_stopping)
            return;
        const std::size_t index = m_next++;
        const PreparationJob &job = m_jobs[index];
        if (!job.wanted || !m_target) {
            m_slots[index].state = SlotState::PassedOver;
            continue;
        }
        m_slots[index].state = SlotState::Running;
        lock.unlock();
        Platform::EntryInfo info;
        FileError error;
        const bool looked =
            m_options.targetIsNew || Platform::entryInfo(*m_target, job.targetName, false, info, error);
        const bool passOver = m_options.leaveExisting && looked && info.type != EntryType::Missing;
        PreparedSource result = passOver ? PreparedSource() : prepare(job);
        result.targetSeenMissing = looked && info.type == EntryType::Missing;
        lock.lock();
        if (index < m_released) {
            // Released while it was prepared: it goes at once, outside the lock.
            lock.unlock();
            result = PreparedSource();
            lock.lock();
            continue;
        }
        Slot &slot = m_slots[index];
        slot.result = std::move(result);
        slot.state = passOver ? SlotState::PassedOver : SlotState::Done;
        if (m_awaited == index) {
            m_awaited = NoneAwaited;
            m_ready.notify_one();
        }
    }
}

PreparedSource FilePreparer::take(std::size_t index)
{
    std::unique_lock lock(m_mutex);
    Slot &slot = m_slots[index];
    if (m_next <= index) {
        // The workers are behind: the pass prepares this one itself, and they go on after it.
        m_next = index + 1;
    } else if (slot.state == SlotState::Running) {
        m_awaited = index;
        m_ready.wait(lock, [&] { return slot.state != SlotState::Running; });
    }
    PreparedSource result;
    const bool ready = slot.state == SlotState::Done;
    if (ready)
        result = std::move(slot.result);
    slot.state = SlotState::PassedOver;
    advance(index);
    return result;
}

std::optional<Platform::FileId> FilePreparer::readyForFreeName(std::size_t index)
{
    const std::lock_guard lock(m_mutex);
    const Slot &slot = m_slots[index];
    if (slot.state != SlotState::Done || !slot.result.prepared || !slot.result.targetSeenMissing)
        return std::nullopt;
    return slot.result.file.id();
}

void FilePreparer::release(std::size_t index)
{
    PreparedSource dropped;
    const std::lock_guard lock(m_mutex);
    Slot &slot = m_slots[index];
    if (slot.state == SlotState::Done)
        dropped = std::move(slot.result);
    slot.state = SlotState::PassedOver;
    advance(index);
}

void FilePreparer::advance(std::size_t index)
{
    const bool wasClaimable = claimable();
    m_released = std::max(m_released, index + 1);
    // Workers never start a job the pass has gone past.
    m_next = std::max(m_next, m_released);
    // Wakes a worker only where the window opened for one that waits.
    if (!wasClaimable && m_idle > 0 && claimable())
        m_workAvailable.notify_one();
}
