/*
 * Tests resolution by type through a fixture that registers two small modules, one for dogs and
 * one for cats, whose providers write what they received into their outputs. A resolved Module
 * therefore shows in its text which settings, store key and logger reached its provider. The
 * struct, gathering and conversion declarations live in process-wide tables, while registry and
 * settings belong to one test and containers are made as needed. The last tests build containers
 * that must fail, or go through joined configurations, and compare whole error texts.
 */
#include "framework/runtime/container/container.h"

#include <gtest/gtest.h>

#include "testpb/testdata.pb.h"

namespace framework::runtime::container_test {
namespace {

using namespace ::framework::runtime::container;  // NOLINT: the names under test
using Ctr = ::framework::runtime::container::Container;

// A store key per asking module, as the runtime hands them out.
struct Key {
  std::string Name;
};
// Its one input is ModuleKey, so the result depends on who asks: a request from "cats" gives
// "key:cats".
Key ProvideKey(ModuleKey k) { return Key{"key:" + k.Name}; }

// A module's inputs and outputs, taken apart through declared fields.
struct Logger {
  std::string Tag;
};
struct Hook {
  std::string From;
};
struct Module {
  std::string Desc;
};
struct DogInputs {
  // The pointer must be to const: registration wraps the settings as std::shared_ptr<const M>, and
  // a field is looked up by its exact type.
  std::shared_ptr<const testpb::Dog> Config;
  Key StoreKey;
  Logger Log;  // optional: nobody gives one unless supplied
};
struct DogOutputs {
  Module Mod;
  Hook H;
};
// The const reference does not matter for resolution: MakeProvider decays it to DogInputs, the
// type DescribeIn declares. With name "rex", key "key:dogs" and no logger, the description is
// "rex@key:dogs/".
DogOutputs ProvideDog(const DogInputs& in) {
  return {Module{in.Config->name() + "@" + in.StoreKey.Name + "/" + in.Log.Tag}, Hook{"dog"}};
}
struct CatInputs {
  std::shared_ptr<const testpb::Cat> Config;
  Key StoreKey;
};
struct CatOutputs {
  Module Mod;
  Hook H;
};
CatOutputs ProvideCat(const CatInputs& in) {
  return {Module{in.Config->moniker() + "@" + in.StoreKey.Name}, Hook{"cat"}};
}

// Needs a type nobody gives.
struct Missing {};
// Returns int so that a test can reach it by asking for an int, a type no other provider here
// gives.
int ProvideNeedsMissing(Missing) { return 1; }

// An interface and its implementation.
struct Animal {
  virtual ~Animal() = default;
  virtual std::string Say() const = 0;
};
struct Parrot : Animal {
  std::string Say() const override { return "hello"; }
};
// Gives a pointer to Parrot, not Animal; only the Convertible declaration in SetUp lets it answer
// a request for the interface.
std::shared_ptr<Parrot> ProvideParrot() { return std::make_shared<Parrot>(); }

// Global because providers and invokers are plain function pointers and cannot capture a counter.
// It outlives a single test, so a test sets it to zero before counting.
int calls = 0;
// Succeeds only when both modules have given their Module, so a run without error also shows that
// the gathered map was complete.
errors::Error Invoked(std::map<std::string, Module> mods) {
  ++calls;
  return mods.size() == 2 ? errors::Error() : errors::New("want two modules");
}

// This name hides the container class inside the test namespace, which is why the tests call that
// class Ctr.
class Container : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUp runs before each test, but these tables are global. Repeating a declaration is
    // harmless: the describe and gather calls overwrite the entry under the same type, and
    // Convertible returns early when the pair is already there.
    DescribeIn(Field(&DogInputs::Config, "Config"), Field(&DogInputs::StoreKey, "StoreKey"),
               Field(&DogInputs::Log, "Log", /*optional=*/true));
    DescribeOut(Field(&DogOutputs::Mod, "Mod"), Field(&DogOutputs::H, "H"));
    DescribeIn(Field(&CatInputs::Config, "Config"), Field(&CatInputs::StoreKey, "StoreKey"));
    DescribeOut(Field(&CatOutputs::Mod, "Mod"), Field(&CatOutputs::H, "H"));
    OnePerModule<Module>();
    ManyPerContainer<Hook>();
    Convertible<std::shared_ptr<Parrot>, std::shared_ptr<const Animal>>();
    reg_.Register(testpb::Dog::default_instance(),
                  {Provide("ProvideDog", &ProvideDog), Provide("ProvideKey", &ProvideKey),
                   Invoke("Invoked", &Invoked)});
    reg_.Register(testpb::Cat::default_instance(), {Provide("ProvideCat", &ProvideCat)});
    dog_ = std::make_shared<testpb::Dog>();
    dog_->set_name("rex");
    cat_ = std::make_shared<testpb::Cat>();
    cat_->set_moniker("tom");
  }
  // The container keeps a reference to reg_, so it must not outlive the fixture. The order given
  // here, dogs before cats, is the module order the list results follow.
  Ctr Make() { return Ctr(reg_, {{"dogs", dog_}, {"cats", cat_}}); }

  ModuleRegistry reg_;
  std::shared_ptr<testpb::Dog> dog_;
  std::shared_ptr<testpb::Cat> cat_;
};

TEST_F(Container, ResolutionCases) {
  struct Case {
    const char* name;
    bool supplyLogger;
    std::map<std::string, std::string> modules;
  };
  const Case cases[] = {
      // The key provider belongs to "dogs" but runs for whichever module
      // asks; each module's settings reach its own provider; the optional
      // logger is left at its default.
      {"optional absent", false, {{"cats", "tom@key:cats"}, {"dogs", "rex@key:dogs/"}}},
      {"optional supplied", true, {{"cats", "tom@key:cats"}, {"dogs", "rex@key:dogs/L"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new container for each case, because provider outputs are kept. The logger has to be
    // supplied before the first Get, which runs ProvideDog.
    Ctr ctr = Make();
    if (c.supplyLogger) ctr.Supply(Logger{"L"});
    auto mods = ctr.Get<std::map<std::string, Module>>();
    ASSERT_TRUE(mods.has_value()) << mods.error().Message();
    std::map<std::string, std::string> got;
    for (const auto& [k, m] : *mods) got[k] = m.Desc;
    EXPECT_EQ(got, c.modules);

    // The many-per-container type comes from both modules in module order,
    // from the providers already run.
    auto hooks = ctr.Get<std::vector<Hook>>();
    ASSERT_TRUE(hooks.has_value());
    ASSERT_EQ(hooks->size(), 2u);
    // Module order decides here, so "dog" precedes "cat"; the map above is sorted by module name
    // instead and puts "cats" first.
    EXPECT_EQ((*hooks)[0].From, "dog");
    EXPECT_EQ((*hooks)[1].From, "cat");
  }
}

TEST_F(Container, ProvidersRunOncePerScopeAndSuppliedValuesWin) {
  Ctr ctr = Make();
  auto a = ctr.Resolve(typeid(std::map<std::string, Module>));
  auto b = ctr.Resolve(typeid(std::map<std::string, Module>));
  ASSERT_TRUE(a.has_value() && b.has_value());
  // The same outputs: the providers were not run again.
  using Map = std::map<std::string, Module>;
  EXPECT_EQ(a->Get<Map>()->at("dogs").Desc, b->Get<Map>()->at("dogs").Desc);

  // Supplied after ProvideKey has already run for both modules; the supplied value still answers
  // the next request for a Key.
  ctr.Supply(Key{"given"});
  auto k = ctr.Get<Key>();
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->Name, "given");

  calls = 0;
  EXPECT_FALSE(ctr.RunInvokers());
  // The second call reports no error and leaves the count at 1, since an invoker that has run is
  // not run again.
  EXPECT_FALSE(ctr.RunInvokers());
  EXPECT_EQ(calls, 1);
}

TEST_F(Container, ImplementationsStandForTheirInterface) {
  Ctr ctr = Make();
  ctr.AddProvider(MakeProvider("ProvideParrot", &ProvideParrot));
  auto a = ctr.Get<std::shared_ptr<const Animal>>();
  ASSERT_TRUE(a.has_value()) << a.error().Message();
  EXPECT_EQ((*a)->Say(), "hello");
}

TEST_F(Container, FailuresNameProviderAndType) {
  struct Case {
    const char* name;
    std::function<errors::Error(Ctr&)> run;
    // Compared as the whole message, so type names must be spelled as the demangler prints them,
    // including "(anonymous namespace)".
    std::string want;
  };
  const Case cases[] = {
      {"missing input",
       [](Ctr& c) {
         c.AddProvider(MakeProvider("ProvideNeedsMissing", &ProvideNeedsMissing));
         return errors::ErrorOf(c.Get<int>());
       },
       "container: ProvideNeedsMissing needs framework::runtime::container_test::(anonymous namespace)::Missing, which "
       "no provider gives"},
      {"two givers",
       [](Ctr& c) {
         // The same function now has two givers: the one registered with the dogs module and this
         // one of the caller's. The second has no module, so the expected text ends without a
         // "(module ...)" part.
         c.AddProvider(MakeProvider("ProvideKey", &ProvideKey));
         return errors::ErrorOf(c.Get<Key>());
       },
       "container: framework::runtime::container_test::(anonymous namespace)::Key is given by both ProvideKey "
       "(module dogs) and ProvideKey"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ctr ctr = Make();
    auto err = c.run(ctr);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.want);
  }

  // Settings of a type no module registered.
  Ctr bad(reg_, {{"birds", std::make_shared<testpb::Bird>()}});
  // The constructor only stores the module list, so the unknown settings type first shows when
  // something is resolved.
  auto err = errors::ErrorOf(bad.Get<Key>());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "container: no module registered for settings testpb.Bird (module birds)");
}

TEST_F(Container, JoinerStopsAtFirstFailureWithStackTrace) {
  std::vector<std::string> applied;
  // Each step records its name before it can fail, so the list shows exactly which steps were
  // reached. It is captured by reference and must outlive the configuration.
  auto step = [&](std::string name, bool fail) {
    return Config{name, [&applied, name, fail](Ctr& ctr) -> errors::Error {
                    applied.push_back(name);
                    Frame f(ctr, "step " + name);
                    // Fail has to run while the frame is alive: it copies the current frames, and
                    // the frame's destructor then removes "step b".
                    return fail ? f.Fail(errors::New(name + " failed")) : errors::Error();
                  }};
  };
  // Nested joiners: the inner one wraps, the outer passes its error on.
  auto cfg = Configs("outer", {step("a", false), Configs("inner", {step("b", true), step("c", false)}),
                               step("d", false)});
  auto ctr = Apply(reg_, cfg);
  ASSERT_FALSE(ctr.has_value());
  // Innermost first: the step's own frame, then b as the first of two in inner, then inner as the
  // second of three in outer. The trace appears once because the outer joiner leaves a wrapped
  // error alone.
  EXPECT_EQ(ctr.error().Message(),
            "b failed\n"
            "\tat step b\n"
            "\tat b (1 of 2 in inner)\n"
            "\tat inner (2 of 3 in outer)");
  // Neither c, after the failure in inner, nor d, after inner in outer, was applied.
  EXPECT_EQ(applied, (std::vector<std::string>{"a", "b"}));

  // A passing configuration supplies and adds modules for resolution.
  auto ok = Apply(reg_, Configs("ok", {Config{"modules",
                                              [&](Ctr& c) {
                                                if (auto err = c.AddModule({"dogs", dog_}); err) return err;
                                                return c.AddModule({"cats", cat_});
                                              }},
                                       Supply(Logger{"sup"})}));
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  auto mods = (*ok)->Get<std::map<std::string, Module>>();
  ASSERT_TRUE(mods.has_value()) << mods.error().Message();
  EXPECT_EQ(mods->at("dogs").Desc, "rex@key:dogs/sup");
  // Resolution has built the container, so a further module is refused even though its name is new
  // and its settings type is registered.
  EXPECT_TRUE((*ok)->AddModule({"late", dog_}));
}

}  // namespace
}  // namespace framework::runtime::container_test
