// The add-ons with work in flight: at most one install, update or removal per add-on at a time, with
// the progress of each as its task reports it. One registry per service, shared by every copy of it;
// thread-safe: tasks report from their threads while the window reads a snapshot once per frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velkyn::core {

// What a piece of work shows while another Velkyn holds its add-on (see lock_addon).
inline constexpr std::string_view kWaitingForOther = "Waiting for another Velkyn to finish";

enum class AddonWork : std::uint8_t { Install, Update, Remove, Rollback };

// Where one piece of work stands: claimed and waiting for its thread, held back while the game runs or
// while another Velkyn (the command line, a second window) works on the same add-on,
// receiving its archive, or writing files (unpacking an archive, deleting folders, putting a kept
// version back).
enum class WorkStage : std::uint8_t { Queued, WaitingForGame, WaitingForOther, Downloading, Unpacking };

// What a task reports while it runs: its stage and, while downloading, the bytes received and the total
// expected (0 while unknown). Also carries the request to stop, which downloads check between blocks.
class WorkProgress {
public:
    void set_stage(WorkStage stage) { m_stage.store(stage, std::memory_order_relaxed); }
    void set_bytes(std::uint64_t received, std::uint64_t total) {
        m_received.store(received, std::memory_order_relaxed);
        m_total.store(total, std::memory_order_relaxed);
    }
    WorkStage stage() const { return m_stage.load(std::memory_order_relaxed); }
    std::uint64_t received() const { return m_received.load(std::memory_order_relaxed); }
    std::uint64_t total() const { return m_total.load(std::memory_order_relaxed); }

    void cancel() { m_cancelled.store(true, std::memory_order_relaxed); }
    bool cancelled() const { return m_cancelled.load(std::memory_order_relaxed); }
    // The request to stop as a flag, for waits that watch one.
    const std::atomic<bool>* cancel_flag() const { return &m_cancelled; }

private:
    std::atomic<WorkStage> m_stage{WorkStage::Queued};
    std::atomic<std::uint64_t> m_received{0};
    std::atomic<std::uint64_t> m_total{0};
    std::atomic<bool> m_cancelled{false};
};

// A copy of one add-on's entry as it stood when read.
struct WorkState {
    AddonWork work = AddonWork::Install;
    WorkStage stage = WorkStage::Queued;
    std::uint64_t received = 0;
    std::uint64_t total = 0; // 0 while unknown

    // The share received, when the total is known.
    std::optional<double> fraction() const;
};

// "queued", "Waiting for the game to close", "downloading 42 %" (or "downloading 1.2 MB" without a
// total), "unpacking"; removals say "removing" and rollbacks "rolling back" once they run.
std::string work_label(const WorkState& state);

class InFlight;

// The right to work on one add-on; the add-on is free again when the claim is destroyed. Move-only;
// it may travel into the task that does the work.
class WorkClaim {
public:
    WorkClaim(WorkClaim&& other) noexcept = default;
    WorkClaim& operator=(WorkClaim&& other) noexcept;
    WorkClaim(const WorkClaim&) = delete;
    WorkClaim& operator=(const WorkClaim&) = delete;
    ~WorkClaim();

    std::int32_t id() const { return m_id; }
    AddonWork work() const { return m_work; }
    WorkProgress& progress() const { return *m_progress; }

private:
    friend class InFlight;
    struct Registry;
    WorkClaim(std::shared_ptr<Registry> registry, std::int32_t id, AddonWork work,
              std::shared_ptr<WorkProgress> progress)
        : m_registry(std::move(registry)), m_id(id), m_work(work), m_progress(std::move(progress)) {}
    void release();

    std::shared_ptr<Registry> m_registry;
    std::int32_t m_id = 0;
    AddonWork m_work = AddonWork::Install;
    std::shared_ptr<WorkProgress> m_progress;
};

class InFlight {
public:
    InFlight();

    // Claims `id` for `work`; nothing when the add-on already has work in flight.
    std::optional<WorkClaim> claim(std::int32_t id, AddonWork work);

    std::optional<WorkState> state(std::int32_t id) const;
    std::map<std::int32_t, WorkState> snapshot() const;
    bool empty() const;

    // Asks every piece of work in flight to stop at its next check; work claimed later is not affected.
    void cancel_all();

private:
    std::shared_ptr<WorkClaim::Registry> m_registry;
};

// The progress that downloads made on the calling thread report to (none by default). A task sets it
// for the span of its work; nested scopes restore the outer one.
WorkProgress* current_progress();

class ProgressScope {
public:
    explicit ProgressScope(WorkProgress* progress);
    ~ProgressScope();
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

private:
    WorkProgress* m_outer;
};

// Marks the calling thread's work as being at `stage`, when it reports any.
void report_stage(WorkStage stage);

} // namespace velkyn::core
