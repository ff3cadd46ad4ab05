// SPDX-License-Identifier: MIT
#include "faults.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common.hpp"
#include "link_arguments.hpp"
#include "pcap_recording.hpp"

namespace rmap_tool {

namespace {

using Json = nlohmann::ordered_json;

// Lets unique_ptr release the C library's plan, also when a bad rule throws halfway through
// planOf.
struct PlanDeleter {
    void operator()(RMAP_FaultPlan* plan) const { RMAP_FaultPlanDestroy(plan); }
};

// Adds one piece of rule text to the plan. A negative result means failure, and the library's
// message is then thrown with where in front, so that the user sees which option or file held the
// bad rule.
void addRules(RMAP_FaultPlan* plan, const std::string& text, const std::string& where) {
    char error[512];
    if (RMAP_FaultPlanAddText(plan, text.data(), text.size(), error, sizeof error) < 0)
        throw InputError(fmt::format("{}: {}", where, error));
}

// Builds the plan from the file first and then from each --fault in the order given. With neither
// option the plan has no rules.
std::unique_ptr<RMAP_FaultPlan, PlanDeleter> planOf(const FaultOptions& o) {
    std::unique_ptr<RMAP_FaultPlan, PlanDeleter> plan(RMAP_FaultPlanCreate());
    if (!o.file.empty()) {
        std::ifstream in(o.file);
        if (!in) throw InputError(fmt::format("--faults {}: cannot be read", o.file));
        std::stringstream text;
        // Reads the whole file at once. An empty file sets failbit on text, but str() still
        // returns an empty string.
        text << in.rdbuf();
        addRules(plan.get(), text.str(), "--faults " + o.file);
    }
    for (const auto& rule : o.rules) addRules(plan.get(), rule, "--fault");
    return plan;
}

}  // namespace

// Numbers are kept as text here and are range-checked in the FaultProxy constructor. CLI11 holds
// references to these members, so this object must stay in place until parsing is done.
void FaultOptions::addTo(CLI::App& command) {
    command.add_option("--fault", rules, "A fault rule ACTION[=ARG][@MATCH,...]; rules separated by ';'; repeatable")
        ->type_name("RULE");
    command.add_option("--faults", file, "A file of fault rules, one a line, # comments")->type_name("FILE");
    command.add_option("--seed", seed, "Seed of the p= draws (default 0)")->type_name("NUMBER");
    command.add_option("--max-held-packets", maxHeldPackets,
                       "Delayed or reordered packets held at once; beyond, a packet goes at once (default 1024)")
        ->type_name("NUMBER");
    command.add_option("--max-held-bytes", maxHeldBytes, "Bytes of the packets held at once (default 16777216)")
        ->type_name("NUMBER");
    command.add_option("--spin", spin,
                       "Microseconds the proxy busy-polls after each packet before it sleeps, so that it adds "
                       "microseconds rather than scheduler wake-ups; a core stays busy while packets flow "
                       "(0: never; default 1000)")
        ->type_name("US");
}

// The C callbacks get the address of this object as their context. Holding it through a unique_ptr
// keeps that address fixed while the proxy runs.
struct FaultProxy::State {
    // The proxy is given the bare pointer, so the plan must outlive it; the destructor stops the
    // proxy before the members are released.
    std::unique_ptr<RMAP_FaultPlan, PlanDeleter> plan;
    RMAP_LinkProxy* proxy = nullptr;
    bool quiet = false;
    bool json = false;
    rmap::link::PacketObserver observer;
    // Held while a log line is written, so that lines from record and notice do not mix if the
    // callbacks come from different threads.
    std::mutex logging;

    // Logs one applied fault, as the library's ready-made line or as a JSON object. quiet and json
    // are set before the proxy starts and not changed afterwards, so quiet can be read before
    // taking the lock.
    static void record(void* context, const RMAP_FaultRecord* r, const char* line) {
        auto& self = *static_cast<State*>(context);
        if (self.quiet) return;
        std::lock_guard lock(self.logging);
        if (!self.json) {
            std::fprintf(stderr, "#%llu %s\n", static_cast<unsigned long long>(r->connection), line);
            return;
        }
        Json out = Json::object();
        out["connection"] = r->connection;
        // Rules are indexed from 0 but shown from 1: index 0 is logged as fault 1, the same number
        // that printCounts gives it.
        out["fault"] = r->rule + 1;
        out["rule"] = RMAP_FaultPlanRuleText(self.plan.get(), r->rule);
        out["action"] = RMAP_FaultActionName(r->action);
        out["event"] = RMAP_FaultEventName(r->event);
        out["kind"] = RMAP_FaultPacketTypeName(r->packetType);
        // A negative identifier means there is none to report, so the member is left out rather
        // than printed as a negative number.
        if (r->transactionID >= 0) out["transaction"] = r->transactionID;
        out["direction"] = RMAP_FaultDirectionName(r->direction);
        std::fprintf(stderr, "%s\n", out.dump().c_str());
    }

    static void notice(void* context, const RMAP_LinkNotice* n) {
        auto& self = *static_cast<State*>(context);
        if (self.quiet) return;
        std::lock_guard lock(self.logging);
        if (self.json)
            std::fprintf(stderr, "%s\n",
                         Json{{"connection", n->connection}, {"peer", n->peer}, {"event", n->message}}.dump().c_str());
        else
            std::fprintf(stderr, "#%llu %s %s\n", static_cast<unsigned long long>(n->connection), n->peer, n->message);
    }

    // Does not look at quiet, so recording goes on when logging is off. It is installed only when
    // observer is set, because an empty one cannot be called.
    static void packet(void* context, const RMAP_LinkPacketEvent* e) {
        auto& self = *static_cast<State*>(context);
        self.observer(*e);
    }

    // Reads the counters out of the running proxy's engine, so it must be called before
    // RMAP_LinkProxyStop.
    void printCounts() const {
        if (quiet) return;
        const RMAP_FaultEngine* engine = RMAP_LinkProxyFaults(proxy);
        // Rules with a count of 0 are printed too, which shows that a rule was not applied.
        for (std::uint32_t i = 0; i < RMAP_FaultPlanRuleCount(plan.get()); ++i) {
            const auto count = RMAP_FaultEngineRuleCount(engine, i);
            if (json)
                std::fprintf(stderr, "%s\n",
                             Json{{"fault", i + 1}, {"rule", RMAP_FaultPlanRuleText(plan.get(), i)}, {"count", count}}
                                 .dump()
                                 .c_str());
            else
                std::fprintf(stderr, "fault rule %u (%s): applied %llu times\n", i + 1,
                             RMAP_FaultPlanRuleText(plan.get(), i), static_cast<unsigned long long>(count));
        }
        const auto bound = RMAP_FaultEngineBoundCount(engine);
        if (bound != 0)
            std::fprintf(stderr, "%llu packets went at once: the held packets were at their bound\n",
                         static_cast<unsigned long long>(bound));
    }
};

// Prepares the plan, flags and observer before starting the proxy, as callbacks may use them from
// then on. Bad rules, endpoints or numbers throw InputError before anything listens.
FaultProxy::FaultProxy(const FaultOptions& faults, const std::string& listen, std::int32_t framing,
                       const std::string& to, std::int32_t targetFraming, bool quiet, bool json,
                       PcapRecording* recording)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.plan = planOf(faults);
    s.quiet = quiet;
    s.json = json;
    // at and target have to live until the start call, because the options hold c_str() pointers
    // into them.
    const auto at = endpointArgument(listen, "--listen");
    const auto target = endpointArgument(to, "--to");
    RMAP_LinkProxyOptions o{};
    o.host = at.host.c_str();
    o.port = at.port;
    o.framing = framing;
    o.targetHost = target.host.c_str();
    o.targetPort = target.port;
    o.targetFraming = targetFraming;
    o.plan = s.plan.get();
    o.faults.seed = parseNumber("--seed", faults.seed, 0, 0xFFFFFFFF);
    o.faults.maxHeldPackets = parseNumber("--max-held-packets", faults.maxHeldPackets, 1, 1u << 20);
    o.faults.maxHeldBytes = parseNumber("--max-held-bytes", faults.maxHeldBytes, 1, 0xFFFFFFFF);
    // Converts microseconds to nanoseconds in 64 bits: the default 1000 becomes 1000000.
    o.spinTime = std::uint64_t{parseNumber("--spin", faults.spin, 0, 1'000'000)} * 1000;
    o.records = &State::record;
    o.recordContext = &s;
    o.notices = &State::notice;
    o.noticeContext = &s;
    if (recording != nullptr) s.observer = recording->observer();
    // Without a recording both observer fields keep the null they got from the
    // value-initialisation of o.
    if (s.observer) {
        o.observer = &State::packet;
        o.observerContext = &s;
    }
    char reason[RMAP_LINK_REASON_SIZE] = "";
    // Throwing here means that the destructor does not run, so no counts are printed and nothing
    // is stopped; state_ still releases the plan.
    if (RMAP_LinkProxyStart(&o, &s.proxy, reason) != RMAP_LINK_OK)
        throw rmap::link::LinkError(RMAP_LINK_ERROR_LISTEN, std::string("proxy: ") + reason);
    host_ = at.host;
}

// Counts come first because they are read from the proxy, which the stop call ends. state_ is
// released after this body, so the plan and the callback context are still there during the stop.
FaultProxy::~FaultProxy() {
    state_->printCounts();
    RMAP_LinkProxyStop(state_->proxy);
}

// Puts brackets around a host that contains a colon, to keep it apart from the port: ::1 with port
// 10030 becomes [::1]:10030. The port is asked of the proxy and not taken from the option.
std::string FaultProxy::listening() const {
    const std::string host = host_.find(':') == std::string::npos ? host_ : "[" + host_ + "]";
    return fmt::format("{}:{}", host, RMAP_LinkProxyPort(state_->proxy));
}

}  // namespace rmap_tool
