/*
 * Holds the services as they act on a host that overrides none of them: dialogs end at once as
 * cancelled, and work that cannot be done reports an error. Updater calls run as tasks on the
 * shared runtime, while the page's terminals are made on demand and shared under a lock.
 */
#include "app/page_services.hpp"

#include <cstdlib>

#include "app/page_terminals.hpp"
#include "pty/pty_manager.hpp"
#include "support/task_runtime.hpp"

namespace marnel::app {

namespace {
// The name opens the sentence, hence the capitals at the callers.
Error missing(const char* what) { return err(std::string(what) + " is not available on this host"); }
}  // namespace

// A host that offers a service overrides it; the rest answer as a machine without it would.
void PageServices::open_dialog(const OpenDialogOptions&,
                               std::function<void(std::optional<std::vector<std::string>>)> done) {
    done(std::nullopt);
}
void PageServices::ask_dialog(const MessageDialogOptions&, std::function<void(bool)> done) { done(false); }
void PageServices::message_dialog(const MessageDialogOptions&, std::function<void()> done) { done(); }
Result<uint64_t> PageServices::watch(const std::string&, bool, uint32_t, std::function<void(const WatchNotice&)>) {
    return missing("File watching");
}
void PageServices::unwatch(uint64_t) {}
bool PageServices::notifications_allowed() { return false; }
std::string PageServices::request_notification_permission() { return "denied"; }
Status PageServices::notify(const std::string&, const std::optional<std::string>&) { return missing("Notifications"); }
Status PageServices::open_target(const std::string&) { return missing("The opener"); }
Status PageServices::restart() { return missing("Restarting"); }
void PageServices::exit(int code) {
    // Has to come first, because std::exit does not return.
    pty::wait_for_kills();
    std::exit(code);
}
// Reports success with nothing changed, unlike notify and open_target.
Status PageServices::set_theme(const std::optional<std::string>&) { return ok_status(); }

void PageServices::update_check(std::function<void(Result<std::optional<updater::UpdateOffer>>)> done) {
    if (!updater_) return done(missing("The updater"));
    // The task holds its own share of the updater and nothing of this object, so it can outlast
    // both this object and a later set_updater.
    TaskRuntime::global().spawn([u = updater_, done = std::move(done)] { done(u->check()); });
}

void PageServices::update_install(uint64_t rid, std::function<void(const updater::Progress&)> progress,
                                  std::function<void(Status)> done) {
    // Without an updater, done runs right here on the caller's thread, before this method returns.
    if (!updater_) return done(missing("The updater"));
    TaskRuntime::global().spawn([u = updater_, rid, progress = std::move(progress), done = std::move(done)] {
        done(u->download_and_install(rid, progress));
    });
}

void PageServices::close_resource(uint64_t rid) {
    if (updater_) updater_->release(rid);
}

std::shared_ptr<PageTerminals> PageServices::terminals() {
    std::lock_guard<std::mutex> g(terminals_m_);
    // After end_terminals, the next call makes a fresh set.
    if (!terminals_) terminals_ = std::make_shared<PageTerminals>();
    return terminals_;
}

void PageServices::end_terminals() {
    std::shared_ptr<PageTerminals> t;
    {
        std::lock_guard<std::mutex> g(terminals_m_);
        // Only the pointer changes hands under the lock. The last release may run the destructor,
        // which answers waiting callers, and one of those could call terminals() and block on this
        // same mutex.
        t.swap(terminals_);
    }
}

}  // namespace marnel::app
