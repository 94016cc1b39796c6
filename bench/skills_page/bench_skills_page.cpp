// The skills page in a real window on Xvfb, at the default settings: a
// catalog of 500 skills in 40 categories (1,000 in 40 for the search) with
// 200 skills installed. Targets: first open < 200 ms, a visited category
// < 30 ms, a first visit < 80 ms, a page change < 50 ms, a search drawn
// < 80 ms after the debounce, the hover card < 20 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "billing_client/auth.h"
#include "billing_client/local_data.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/skills_page/store/install.h"
#include "pavo_app/skills_page/store/skills_page.h"
#include "pavo_base/json.h"
#include "pavo_runtime/skills/store_catalog.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tk/tk.h"

using namespace pavo_app;
using pavo_app::main_window::App;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
namespace fs = std::filesystem;
namespace store = pavo_runtime::skills;

namespace {

testing_support::XvfbDisplay& display() {
    static testing_support::XvfbDisplay d(true);
    return d;
}

struct Fixture {
    testing_support::TempHome home;
    fs::path program = home.home() / "program", user = home.home() / "skills";
    Fixture(int skills, int categories, int installed) {
        billing_client::reload_data_paths();
        billing_client::save_auth(Dict{{"access_token", "t"}, {"user", Dict{{"id", 1}}}});
        List cats;
        for (int c = 0; c < categories; ++c) {
            List list;
            for (int s = c; s < skills; s += categories)
                list.push_back(Dict{{"id", "skill-" + std::to_string(s)},
                                    {"name", "Skill " + std::to_string(s)},
                                    {"description", "A helper that does task number " + std::to_string(s) +
                                                        " with care, in several steps, for documents and code."}});
            cats.push_back(Dict{{"id", "cat-" + std::to_string(c)},
                                {"name", "分类 " + std::to_string(c)},
                                {"description", "这个分类的说明文字。"},
                                {"skills", list}});
        }
        testing_support::write_file(program / "skill_catalog.json",
                                    pavo_base::to_json(Value(Dict{{"categories", cats}})));
        for (int s = 0; s < installed; ++s)
            testing_support::write_file(user / ("skill-" + std::to_string(s)) / "SKILL.md", "# s\n");
    }
    App::Options options() const {
        App::Options o;
        o.app_dir = program;
        o.skill_store.folders = {program, user};
        o.log = [](const std::string&) {};
        return o;
    }
};

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Runs `step` and the idle work it leaves (the drawing the user waits for).
template <class F>
double timed(F&& step) {
    const auto t0 = std::chrono::steady_clock::now();
    step();
    tk::update_idletasks();
    return ms_since(t0);
}

void with_page(benchmark::State& state, int skills, int categories, int installed,
               const std::function<double(App&, skills_page::store::SkillsCatalogPage&, int round)>& measure) {
    setenv("DISPLAY", display().display().c_str(), 1);
    Fixture f(skills, categories, installed);
    tk::Interp interp;
    App app(f.options());
    skills_page::store::install_skills_page(app.faces());
    skills_page::store::install_skills_page_transition(app.faces());
    app.build();
    for (int i = 0; i < 2000 && !app.chrome().revealed(); ++i) tk::pump(5);
    tk::settle();
    auto* page = skills_page::store::skills_catalog_page(app.extensions());
    int round = 0;
    for (auto _ : state) state.SetIterationTime(measure(app, *page, round++) / 1000.0);
    app.destroy();
}

void BM_FirstOpen(benchmark::State& state) {
    with_page(state, 500, 40, 200, [](App& app, skills_page::store::SkillsCatalogPage& page, int) {
        // A fresh build each round: the page is dropped as a rebuild would find it.
        if (page.outer()) page.outer()->destroy();
        app.pages().show_chat();
        return timed([&] { app.pages().show_skills(); });
    });
}

void BM_VisitedCategory(benchmark::State& state) {
    with_page(state, 500, 40, 200, [](App& app, skills_page::store::SkillsCatalogPage& page, int round) {
        if (round == 0) {
            app.pages().show_skills();
            page.ops.show_skill_section("cat-1");
            page.ops.show_skill_section("cat-2");
        }
        return timed([&] { page.ops.show_skill_section(round % 2 ? "cat-1" : "cat-2"); });
    });
}

void BM_FirstVisitCategory(benchmark::State& state) {
    with_page(state, 500, 40, 200, [](App& app, skills_page::store::SkillsCatalogPage& page, int round) {
        if (round == 0) app.pages().show_skills();
        // Each round a category not drawn yet (the cache is emptied after 39).
        if (round % 39 == 38) page.outer()->destroy();
        return timed([&] { page.ops.show_skill_section("cat-" + std::to_string(round % 39 + 1)); });
    });
}

void BM_PageChange(benchmark::State& state) {
    with_page(state, 500, 40, 200, [](App& app, skills_page::store::SkillsCatalogPage& page, int round) {
        if (round == 0) {
            app.pages().show_skills();
            page.ops.show_skill_section("cat-3");
        }
        const auto& spec = page.pager_specs().at("cat-3");
        return timed([&] { spec.goto_page(spec.page == 0 ? 1 : 0); });
    });
}

void BM_Search1000(benchmark::State& state) {
    with_page(state, 1000, 40, 200, [](App& app, skills_page::store::SkillsCatalogPage& page, int round) {
        if (round == 0) app.pages().show_skills();
        page.search_entry()->delete_text(0, "end");
        page.search_entry()->insert(0, round % 2 ? "skill 1" : "task");
        return timed([&] { page.ops.apply_skill_search(); });
    });
}

void BM_HoverCard(benchmark::State& state) {
    with_page(state, 500, 40, 200, [](App& app, skills_page::store::SkillsCatalogPage& page, int round) {
        if (round == 0) {
            app.pages().show_skills();
            page.ops.show_skill_section("cat-4");
            tk::settle();
        }
        const std::string target = page.search_entry()->path();
        const double ms = timed([&] { page.hover_card().show(target, "标题", "完整的说明文字，比较长的一段。"); });
        page.hover_card().hide();
        return ms;
    });
}

// The baseline every page operation pays: the store's category list over an
// unchanged catalog file and installed folders (their stamps checked each call).
void BM_CatalogCategoriesRead(benchmark::State& state) {
    Fixture f(500, 40, 200);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(store::catalog_categories({}));
        state.SetIterationTime(ms_since(t0) / 1000.0);
    }
}

} // namespace

BENCHMARK(BM_CatalogCategoriesRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_FirstOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_VisitedCategory)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_FirstVisitCategory)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PageChange)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Search1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_HoverCard)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_MAIN();
