/*
 * Keeps a mutex-guarded map from add-on id to the kind of work and its shared progress. A
 * successful claim inserts an entry and hands out a WorkClaim, whose release erases it again.
 * Reporting bypasses the map: a ProgressScope points the current thread at a progress object,
 * report_stage writes to that, and readers copy its atomics into a WorkState, which work_label
 * turns into text.
 */
#include "core/src/service/in_flight.h"

#include "core/src/game_guard.h"

#include <algorithm>
#include <fmt/format.h>
#include <string>

namespace velkyn::core {

struct WorkClaim::Registry {
    struct Entry {
        AddonWork work;
        std::shared_ptr<WorkProgress> progress;
    };
    // Guards the map only; the progress values are atomics, so tasks update them without taking
    // it.
    mutable std::mutex mutex;
    std::map<std::int32_t, Entry> entries;
};

namespace {

// Not owning: the progress must outlive the scope that set it. A new thread starts with null, so
// its reports are dropped until it opens a scope.
thread_local WorkProgress* t_progress = nullptr;

// The fields are loaded one by one, so received and total may stem from different reports.
WorkState state_of(AddonWork work, const WorkProgress& progress) {
    WorkState state;
    state.work = work;
    state.stage = progress.stage();
    state.received = progress.received();
    state.total = progress.total();
    return state;
}

} // namespace

std::optional<double> WorkState::fraction() const {
    if (total == 0) {
        return std::nullopt;
    }
    // Capped because received can exceed total: 300 of 200 bytes gives 1.0, not 1.5.
    return std::min(1.0, static_cast<double>(received) / static_cast<double>(total));
}

std::string work_label(const WorkState& state) {
    switch (state.stage) {
    case WorkStage::Queued:
        return "queued";
    case WorkStage::WaitingForGame:
        return std::string(kWaitingForGame);
    case WorkStage::WaitingForOther:
        return std::string(kWaitingForOther);
    case WorkStage::Downloading:
        if (const auto share = state.fraction()) {
            // The cast truncates, so 199 of 200 bytes shows 99 %, and 100 % needs received to
            // reach total.
            return fmt::format("downloading {} %", static_cast<int>(*share * 100.0));
        }
        if (state.received >= 1024 * 1024) {
            return fmt::format("downloading {:.1f} MB",
                               static_cast<double>(state.received) / (1024.0 * 1024.0));
        }
        return fmt::format("downloading {} kB", state.received / 1024);
    case WorkStage::Unpacking:
        return state.work == AddonWork::Remove     ? "removing"
               : state.work == AddonWork::Rollback ? "rolling back"
                                                   : "unpacking";
    }
    return {};
}

WorkClaim& WorkClaim::operator=(WorkClaim&& other) noexcept {
    if (this != &other) {
        // Frees the add-on held so far before the members naming it are overwritten.
        release();
        m_registry = std::move(other.m_registry);
        m_id = other.m_id;
        m_work = other.m_work;
        m_progress = std::move(other.m_progress);
    }
    return *this;
}

WorkClaim::~WorkClaim() {
    release();
}

void WorkClaim::release() {
    // A moved-from claim has no registry, so destroying it frees nothing.
    if (!m_registry) {
        return;
    }
    std::lock_guard lock(m_registry->mutex);
    const auto found = m_registry->entries.find(m_id);
    // Only this claim's own entry: the id may have been claimed anew after a move-from.
    if (found != m_registry->entries.end() && found->second.progress == m_progress) {
        m_registry->entries.erase(found);
    }
    m_registry.reset();
}

InFlight::InFlight() : m_registry(std::make_shared<WorkClaim::Registry>()) {}

std::optional<WorkClaim> InFlight::claim(std::int32_t id, AddonWork work) {
    auto progress = std::make_shared<WorkProgress>();
    std::lock_guard lock(m_registry->mutex);
    // Lookup and insertion share one lock, so of two threads claiming the same id only one
    // succeeds; an existing entry stays untouched.
    const auto [entry, added] =
        m_registry->entries.try_emplace(id, WorkClaim::Registry::Entry{work, progress});
    if (!added) {
        return std::nullopt;
    }
    return WorkClaim(m_registry, id, work, std::move(progress));
}

std::optional<WorkState> InFlight::state(std::int32_t id) const {
    std::lock_guard lock(m_registry->mutex);
    const auto found = m_registry->entries.find(id);
    if (found == m_registry->entries.end()) {
        return std::nullopt;
    }
    return state_of(found->second.work, *found->second.progress);
}

std::map<std::int32_t, WorkState> InFlight::snapshot() const {
    std::map<std::int32_t, WorkState> states;
    std::lock_guard lock(m_registry->mutex);
    for (const auto& [id, entry] : m_registry->entries) {
        states.emplace(id, state_of(entry.work, *entry.progress));
    }
    return states;
}

bool InFlight::empty() const {
    std::lock_guard lock(m_registry->mutex);
    return m_registry->entries.empty();
}

void InFlight::cancel_all() {
    std::lock_guard lock(m_registry->mutex);
    for (auto& [id, entry] : m_registry->entries) {
        // Only raises the flag: entries stay, and empty() stays false, until their claims are
        // released.
        entry.progress->cancel();
    }
}

WorkProgress* current_progress() {
    return t_progress;
}

ProgressScope::ProgressScope(WorkProgress* progress) : m_outer(t_progress) {
    t_progress = progress;
}

ProgressScope::~ProgressScope() {
    // Scopes must end in reverse order on the thread that opened them, or a stale pointer is
    // restored.
    t_progress = m_outer;
}

void report_stage(WorkStage stage) {
    if (t_progress != nullptr) {
        t_progress->set_stage(stage);
    }
}

} // namespace velkyn::core
