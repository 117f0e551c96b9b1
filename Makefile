# The entry points: deps, build, test, demo. Everything builds once into build/.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps build test test-tsan demo bench clean

deps:
	@scripts/deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS)

test: build test-tsan
	ctest --test-dir $(BUILD) -j$(JOBS) --output-on-failure --timeout 300

# The event bus and its queues under ThreadSanitizer (a separate build of the unit tests only).
test-tsan: deps
	cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=Debug -DEVENKEEL_SANITIZE=thread >/dev/null
	cmake --build $(BUILD)-tsan -j$(JOBS) --target unit_tests
	$(BUILD)-tsan/tests/unit_tests --gtest_filter='EventBus*:SubscriberQueue*'

demo: build
	$(BUILD)/evenkeel-demo

clean:
	rm -rf $(BUILD)

bench: build
	bench/run.sh $(BUILD)
