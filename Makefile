# The entry points: deps, build, test, demo. Everything builds once into build/. `make help` lists them.
BUILD ?= build
JOBS ?= $(shell nproc)
# Most tests wait on sockets and timers rather than the CPU, so run more of them than cores.
TEST_JOBS ?= $(shell n=$$(nproc); [ $$n -lt 4 ] && echo 8 || echo $$((n * 2)))
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
# The demo's cluster, port and address: `make demo NODES=5000` generates 5,000 nodes of
# PODS_PER_NODE pods; LISTEN=127.0.0.1 keeps the page to this machine (else every interface).
NODES ?=
PODS_PER_NODE ?= 30
PORT ?=
LISTEN ?=
DEMO_ARGS = $(if $(NODES),--nodes $(NODES) --pods-per-node $(PODS_PER_NODE)) $(if $(PORT),--port $(PORT)) $(if $(LISTEN),--listen $(LISTEN))

.PHONY: help deps build test test-sanitize test-asan test-tsan fuzz soak demo bench screenshot link-order clean

help:
	@echo "make demo           the service against a simulated cluster, page on :8080 (NODES=5000, PORT=N, LISTEN=127.0.0.1)"
	@echo "make test           installs what is missing, builds everything, runs every test suite"
	@echo "make test-sanitize  the suite under ASan+UBSan (build-asan/), then under TSan (build-tsan/)"
	@echo "make test-asan      the ASan+UBSan half of test-sanitize"
	@echo "make test-tsan      the TSan half of test-sanitize"
	@echo "make fuzz           FUZZ_SECONDS (30) of each libFuzzer target, built by clang (build-fuzz/)"
	@echo "make soak           SOAK_SECONDS (600) of the service under random API faults"
	@echo "make bench          every benchmark beside its reference; the table as in BENCHMARKS.md"
	@echo "make screenshot     the browser test, writing the README's picture to docs/images/"
	@echo "make link-order     records the functions the service runs, for the binary's layout (root)"
	@echo "make deps           installs every Debian package and the browser driver the project uses"
	@echo "make build          builds everything (JOBS=N parallel jobs, default: all cores)"
	@echo "make clean          removes every build folder"

deps:
	@scripts/deps.sh

# Tests are off in a build folder made by `make demo`; everything else wants them.
build: deps
	@grep -qs '^EVENKEEL_TESTS:BOOL=ON' $(BUILD)/CMakeCache.txt || \
		cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEVENKEEL_TESTS=ON
	cmake --build $(BUILD) -j$(JOBS)

test: build
	ctest --test-dir $(BUILD) -j$(TEST_JOBS) --output-on-failure --timeout 300

# The whole suite under AddressSanitizer + UndefinedBehaviorSanitizer, then the concurrent parts
# (event bus, decode thread, web server, cluster client and the passes over it) under ThreadSanitizer.
test-sanitize: test-asan test-tsan

test-asan: deps
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DEVENKEEL_SANITIZE=address,undefined >/dev/null
	cmake --build $(BUILD)-asan -j$(JOBS)
	$(SANITIZER_ENV) ctest --test-dir $(BUILD)-asan -j$(TEST_JOBS) --output-on-failure --timeout 600

test-tsan: deps
	cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=Debug -DEVENKEEL_SANITIZE=thread >/dev/null
	cmake --build $(BUILD)-tsan -j$(JOBS) --target unit_tests path_parser_portable_tests integration_tests
	# Every unit and integration test; the end-to-end, browser and deployment checks drive whole
	# processes that ASan already covers.
	$(SANITIZER_ENV) ctest --test-dir $(BUILD)-tsan -j$(TEST_JOBS) --output-on-failure --timeout 600 \
		-E '^(e2e_binary|demo_cli|browser_page|deploy_manifests|kubectl_simcluster|prometheus_scrape)$$'

# libFuzzer targets, built by clang into their own folder; FUZZ_SECONDS of fuzzing each.
FUZZ_SECONDS ?= 30
fuzz: deps
	CXX=clang++-16 cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEVENKEEL_FUZZ=ON >/dev/null
	cmake --build $(BUILD)-fuzz -j$(JOBS) --target fuzz_targets
	fuzz/run.sh $(BUILD)-fuzz $(FUZZ_SECONDS)

# The service for SOAK_SECONDS under random API faults with clients polling and streaming.
SOAK_SECONDS ?= 600
soak: build
	$(BUILD)/evenkeel-soak --seconds $(SOAK_SECONDS)

# Only what the demo needs: the build's packages, the service library, simcluster and the demo.
demo:
	@scripts/deps.sh build demo
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEVENKEEL_TESTS=OFF
	cmake --build $(BUILD) -j$(JOBS) --target evenkeel-demo
	$(BUILD)/evenkeel-demo $(DEMO_ARGS)

# The browser test against the demo, keeping its mid-move screenshot as the README's picture.
screenshot: build
	@shots=$$(mktemp -d) && DEMO_BIN=$(BUILD)/evenkeel-demo SCREENSHOT_DIR=$$shots node --test tests/browser/page.test.mjs \
		&& cp $$shots/page-move.png docs/images/page-move.png; rc=$$?; rm -rf $$shots; exit $$rc

# The functions start-up, the passes and the web routes run, which the service's link puts side by
# side, from this build and from the image's (Release, in $(BUILD)-release); record again after
# large changes (a function missing from the list still links, only further off).
link-order: build
	cmake -S . -B $(BUILD)-release -DCMAKE_BUILD_TYPE=Release -DEVENKEEL_TESTS=OFF >/dev/null
	cmake --build $(BUILD)-release -j$(JOBS) --target evenkeel
	tools/link_order/record.sh $(BUILD)/evenkeel $(BUILD)/simcluster 20 tools/link_order/hot_functions.txt
	tools/link_order/record.sh --add $(BUILD)-release/evenkeel $(BUILD)/simcluster 20 tools/link_order/hot_functions.txt

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(BUILD)-fuzz $(BUILD)-release

bench: build
	bench/run.sh $(BUILD)
