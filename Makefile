# The entry points: deps, build, test, demo. Everything builds once into build/.
BUILD ?= build
JOBS ?= $(shell nproc)
# Most tests wait on sockets and timers rather than the CPU, so run more of them than cores.
TEST_JOBS ?= $(shell n=$$(nproc); [ $$n -lt 4 ] && echo 8 || echo $$((n * 2)))
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

.PHONY: deps build test test-sanitize test-asan test-tsan fuzz soak demo bench clean

deps:
	@scripts/deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/CMakeCache.txt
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
	cmake --build $(BUILD)-tsan -j$(JOBS) --target unit_tests integration_tests
	# Every unit and integration test; the end-to-end, browser and deployment checks drive whole
	# processes that ASan already covers.
	$(SANITIZER_ENV) ctest --test-dir $(BUILD)-tsan -j$(TEST_JOBS) --output-on-failure --timeout 600 \
		-E '^(e2e_binary|browser_page|deploy_manifests)$$'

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

demo: build
	$(BUILD)/evenkeel-demo

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(BUILD)-fuzz

bench: build
	bench/run.sh $(BUILD)
