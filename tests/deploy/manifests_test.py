#!/usr/bin/python3
"""Keeps deploy/ honest: the ClusterRole grants exactly the calls the client's own table makes
with the defaults, the manifests parse as YAML and name the port, env and version the code uses,
and the runtime image installs a package for every shared library the binary links. The
two-replica component in deploy/ha/ grants exactly the Lease calls, in the namespace only, and
patches what election needs; each option's component (deploy/evict/, deploy/target-fit/,
deploy/pod-choice-effective/) grants exactly the calls its option adds and sets the option. The
monitoring components (deploy/monitoring/, deploy/monitoring/pods/) and the NetworkPolicy
(deploy/network-policy/) point at the port, labels and rules the base and the code use, and the
base renders with each component. The Grafana dashboard (deploy/grafana/evenkeel.json) has what an
import needs and queries only series the service exports or deploy/alerts.yaml records.
    manifests_test.py SOURCE_DIR EVENKEEL_BINARY"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import yaml

SRC = Path(sys.argv[1])
BINARY = sys.argv[2]
DEPLOY = SRC / "deploy"


def documents(folder=DEPLOY):
    docs = []
    for f in sorted(folder.glob("*.yaml")):
        docs += [d for d in yaml.safe_load_all(f.read_text()) if d]
    return docs


def of_kind(kind, folder=DEPLOY):
    return [d for d in documents(folder) if d.get("kind") == kind]


def call_table(name):
    return {(c["verb"], c["group"], c["resource"]) for c in json.loads((SRC / "src/cluster" / name).read_text())}


# The options that need a permission, each with the component that brings it.
OPTION_COMPONENTS = {"evict": "MOVE_METHOD=evict", "target-fit": "TARGET_FIT=true",
                     "pod-choice-effective": "POD_CHOICE=effective", "soft-taint": "SOFT_TAINT=true",
                     "placement": "PLACEMENT=guard", "node-view": "NODE_VIEW=watch"}


def calls_with(option):
    """The calls the code makes with `option` on and not without ("" for those of the defaults)."""
    table = json.loads((SRC / "src/cluster/api_calls.json").read_text())
    return {(c["verb"], c["group"], c["resource"]) for c in table if c.get("option", "") == option}


def grants(rules):
    return {(v, g, r) for rule in rules for g in rule["apiGroups"] for r in rule["resources"] for v in rule["verbs"]}


class Manifests(unittest.TestCase):
    def test_role_grants_exactly_the_client_calls(self):
        self.assertTrue(calls_with(""), "no call table found")
        self.assertEqual(grants(of_kind("ClusterRole")[0]["rules"]), calls_with(""))

    def test_each_option_that_needs_more_brings_exactly_that_as_a_component(self):
        options = {c["option"] for c in json.loads((SRC / "src/cluster/api_calls.json").read_text()) if c.get("option")}
        found = set()
        for name, option in OPTION_COMPONENTS.items():
            with self.subTest(component=name):
                folder = DEPLOY / name
                k = yaml.safe_load((folder / "kustomization.yaml").read_text())
                self.assertEqual(k["kind"], "Component")
                env = [op["value"] for p in k["patches"] for op in yaml.safe_load(p["patch"])]
                self.assertEqual([f'{e["name"]}={e["value"]}' for e in env], [option])
                found.add(option)
                role = of_kind("ClusterRole", folder)[0]
                binding = of_kind("ClusterRoleBinding", folder)[0]
                self.assertEqual(grants(role["rules"]), calls_with(option))
                self.assertEqual(binding["roleRef"]["name"], role["metadata"]["name"])
                sa = of_kind("ServiceAccount")[0]["metadata"]
                self.assertEqual(binding["subjects"], [{"kind": "ServiceAccount", "name": sa["name"], "namespace": sa["namespace"]}])
                self.assertIn(f"deploy/{name}", (SRC / "README.md").read_text())
        self.assertEqual(found, options)

    def test_binding_names_the_service_account_the_deployment_runs_as(self):
        binding = of_kind("ClusterRoleBinding")[0]
        dep = of_kind("Deployment")[0]
        sa = of_kind("ServiceAccount")[0]["metadata"]
        self.assertEqual(binding["roleRef"]["name"], of_kind("ClusterRole")[0]["metadata"]["name"])
        self.assertEqual(binding["subjects"][0]["name"], sa["name"])
        self.assertEqual(binding["subjects"][0]["namespace"], sa["namespace"])
        self.assertEqual(dep["spec"]["template"]["spec"]["serviceAccountName"], sa["name"])

    def test_deployment_matches_the_code(self):
        dep = of_kind("Deployment")[0]["spec"]
        self.assertEqual(dep["replicas"], 1)
        self.assertEqual(dep["strategy"]["type"], "Recreate")
        pod = dep["template"]["spec"]
        c = pod["containers"][0]
        settings = (SRC / "src/settings/settings.cpp").read_text()
        defaults = dict(re.findall(r'getEnv\w+\("(\w+)", (-?\d+)\)', settings))
        self.assertEqual(len(defaults), 7)
        env = {e["name"]: e["value"] for e in c["env"]}
        self.assertEqual(set(env), set(defaults) | {"CLUSTER_NAME"})
        for name, value in defaults.items():
            self.assertEqual(env[name], value, name)
        port = int(re.search(r"unsigned short port = (\d+);", (SRC / "src/service.hpp").read_text()).group(1))
        self.assertEqual(c["ports"][0]["containerPort"], port)
        # The probes are routes of the web server: the loop's liveness and the web side's readiness.
        routes = (SRC / "src/web/router.cpp").read_text()
        for probe, path in (("livenessProbe", "/healthz"), ("readinessProbe", "/readyz")):
            self.assertEqual(c[probe]["httpGet"], {"path": path, "port": port})
            self.assertIn(f'.Path = "{path}"', routes)
        svc = of_kind("Service")[0]["spec"]
        self.assertEqual(svc["type"], "ClusterIP")
        self.assertEqual(svc["ports"][0]["targetPort"], port)
        # /metrics is served by the same server: scrape annotations and a named metrics port lead there.
        metrics_port = {p["name"]: p for p in svc["ports"]}["metrics"]
        self.assertIn(metrics_port["targetPort"], (port, c["ports"][0]["name"]))
        for meta in (of_kind("Service")[0]["metadata"], dep["template"]["metadata"]):
            self.assertEqual(meta["annotations"], {"prometheus.io/scrape": "true", "prometheus.io/port": str(port),
                                                   "prometheus.io/path": "/metrics"})
        version = re.search(r'key\("version"\)\.string\("([\d.]+)"\)', (SRC / "src/page/api_json.cpp").read_text()).group(1)
        self.assertEqual(c["image"], f"evenkeel:{version}")
        self.assertIn(f"evenkeel:{version}", (DEPLOY / "Dockerfile").read_text())
        sc = c["securityContext"]
        self.assertFalse(sc["allowPrivilegeEscalation"])
        self.assertTrue(sc["readOnlyRootFilesystem"])
        self.assertEqual(sc["capabilities"]["drop"], ["ALL"])
        self.assertTrue(pod["securityContext"]["runAsNonRoot"])
        self.assertEqual(pod["securityContext"]["seccompProfile"]["type"], "RuntimeDefault")
        self.assertGreaterEqual(pod["terminationGracePeriodSeconds"], 10)  # room for the SIGTERM uncordon
        self.assertIn("limits", c["resources"])
        self.assertIn("requests", c["resources"])

    def needed_libraries(self):
        needed = re.findall(r"\(NEEDED\).*\[(.+)\]", subprocess.run(["readelf", "-d", BINARY], capture_output=True,
                                                                        text=True, check=True).stdout)
        self.assertTrue(needed)
        if any(re.match(r"lib(asan|ubsan|tsan)\.so", n) for n in needed):
            self.skipTest("a sanitizer build links its own runtime and debug libraries; the image is built without")
        return needed

    def test_runtime_stage_installs_every_linked_library(self):
        dockerfile = (DEPLOY / "Dockerfile").read_text()
        runtime = dockerfile[dockerfile.rindex("FROM "):]
        installed = set(re.findall(r"\b(z?lib[\w.+-]+)", runtime.split("apt-get install", 1)[1].split("&&")[0]))
        base = {"libc6", "libstdc++6", "libgcc-s1"}
        needed = self.needed_libraries()
        ldd = subprocess.run(["ldd", BINARY], capture_output=True, text=True, check=True).stdout
        for soname in needed:
            path = re.search(re.escape(soname) + r" => (\S+)", ldd)
            if not path:  # the loader itself
                continue
            owner = subprocess.run(["dpkg", "-S", str(Path(path.group(1)).resolve())], capture_output=True, text=True)
            if owner.returncode != 0:
                owner = subprocess.run(["dpkg", "-S", path.group(1)], capture_output=True, text=True)
            package = owner.stdout.split(":")[0]
            self.assertIn(package, installed | base, f"{soname} comes from {package}")

    def test_service_binary_loads_nothing_but_glibc(self):
        # Every shared library loaded costs its touched pages in 64 kB windows (about 300 kB for
        # libm, 1.4 MB for libstdc++); everything else is linked in with its unused code dropped.
        # A build that is not lean (sanitizers, fuzzing) links shared on purpose.
        if "EVENKEEL_LEAN:BOOL=ON" not in (Path(BINARY).parent / "CMakeCache.txt").read_text():
            self.skipTest("not a lean build")
        self.assertEqual(sorted(self.needed_libraries()), ["ld-linux-x86-64.so.2", "libc.so.6"])


HA = DEPLOY / "ha"
MONITORING = DEPLOY / "monitoring"


def render(*components):
    """The base with `components` (folders under deploy/), as kubectl kustomize renders it."""
    kubectl = shutil.which("kubectl")
    if not kubectl:
        raise unittest.SkipTest("no kubectl to render kustomizations with")
    with tempfile.TemporaryDirectory() as d:
        # kustomize takes relative paths only, and no overlay inside the base it builds on.
        base = os.path.relpath(DEPLOY, d)
        listed = ", ".join(f"{base}/{c}" for c in components)
        Path(d, "kustomization.yaml").write_text(f"resources: [{base}]\ncomponents: [{listed}]\n")
        out = subprocess.run([kubectl, "kustomize", d], capture_output=True, text=True, check=True).stdout
    return [doc for doc in yaml.safe_load_all(out) if doc]


def rendered_kind(docs, kind):
    return [d for d in docs if d["kind"] == kind]


class TwoReplicas(unittest.TestCase):
    def test_role_grants_exactly_the_lease_calls_in_the_namespace_only(self):
        self.assertEqual(yaml.safe_load((HA / "kustomization.yaml").read_text())["kind"], "Component")
        self.assertEqual(of_kind("ClusterRole", HA) + of_kind("ClusterRoleBinding", HA), [])
        role = of_kind("Role", HA)[0]
        sa = of_kind("ServiceAccount")[0]["metadata"]
        self.assertEqual(role["metadata"]["namespace"], sa["namespace"])
        self.assertEqual(grants(role["rules"]), call_table("lease_calls.json"))
        lease = re.search(r'std::string Name = "([\w.-]+)";', (SRC / "src/leader/elector.hpp").read_text()).group(1)
        for rule in role["rules"]:
            if "create" not in rule["verbs"]:  # a create cannot name its object
                self.assertEqual(rule.get("resourceNames"), [lease])
        binding = of_kind("RoleBinding", HA)[0]
        self.assertEqual(binding["roleRef"], {"apiGroup": "rbac.authorization.k8s.io", "kind": "Role",
                                              "name": role["metadata"]["name"]})
        self.assertEqual(binding["subjects"], [{"kind": "ServiceAccount", "name": sa["name"], "namespace": sa["namespace"]}])

    def test_patch_runs_two_electing_replicas_that_never_both_go(self):
        dep = of_kind("Deployment", HA)[0]["spec"]
        self.assertEqual(dep["replicas"], 2)
        self.assertEqual(dep["strategy"], {"type": "RollingUpdate", "rollingUpdate": {"maxUnavailable": 0, "maxSurge": 1}})
        pod = dep["template"]["spec"]
        term = pod["affinity"]["podAntiAffinity"]["preferredDuringSchedulingIgnoredDuringExecution"][0]["podAffinityTerm"]
        labels = of_kind("Deployment")[0]["spec"]["template"]["metadata"]["labels"]
        self.assertEqual(term["labelSelector"]["matchLabels"], labels)
        self.assertEqual(term["topologyKey"], "kubernetes.io/hostname")
        env = {e["name"]: e for e in pod["containers"][0]["env"]}
        self.assertEqual(env["LEADER_ELECTION"]["value"], "true")
        self.assertEqual(env["POD_NAME"]["valueFrom"], {"fieldRef": {"fieldPath": "metadata.name"}})
        pdb = of_kind("PodDisruptionBudget", HA)[0]["spec"]
        self.assertEqual(pdb["minAvailable"], 1)
        self.assertEqual(pdb["selector"]["matchLabels"], labels)
        # Room for the SIGTERM uncordon (about 5 s) and the Lease release (about 3 s).
        self.assertGreaterEqual(of_kind("Deployment")[0]["spec"]["template"]["spec"]["terminationGracePeriodSeconds"], 10)

    def test_the_base_with_the_component_renders(self):
        rendered = render("ha")
        dep = [doc for doc in rendered if doc["kind"] == "Deployment"][0]["spec"]
        self.assertEqual(dep["replicas"], 2)
        self.assertEqual(dep["strategy"]["type"], "RollingUpdate")
        names = [e["name"] for e in dep["template"]["spec"]["containers"][0]["env"]]
        self.assertIn("POD_NAME", names)
        self.assertIn("CPU_OVERLOAD_THRESHOLD", names)  # the base's settings stay
        kinds = sorted(doc["kind"] for doc in rendered)
        self.assertEqual(kinds.count("Role"), 1)
        self.assertEqual(kinds.count("PodDisruptionBudget"), 1)


class Monitoring(unittest.TestCase):
    def pod(self):
        return of_kind("Deployment")[0]["spec"]["template"]

    def test_service_monitor_scrapes_the_services_metrics_port(self):
        docs = render("monitoring")
        svc = rendered_kind(docs, "Service")[0]
        monitor = rendered_kind(docs, "ServiceMonitor")[0]
        self.assertEqual(monitor["metadata"]["namespace"], svc["metadata"]["namespace"])
        for key, value in monitor["spec"]["selector"]["matchLabels"].items():
            self.assertEqual(svc["metadata"]["labels"].get(key), value)
        self.assertEqual([(e["port"], e["path"]) for e in monitor["spec"]["endpoints"]], [("metrics", "/metrics")])
        self.assertIn("metrics", [p["name"] for p in svc["spec"]["ports"]])
        # The base's own Service is as it was: the label comes with the component.
        self.assertNotIn("labels", of_kind("Service")[0]["metadata"])

    def test_prometheus_rule_holds_the_rules_of_alerts_yaml(self):
        rule = of_kind("PrometheusRule", MONITORING)[0]
        self.assertEqual(rule["spec"], yaml.safe_load((DEPLOY / "alerts.yaml").read_text()))
        self.assertEqual(len(rendered_kind(render("monitoring"), "PrometheusRule")), 1)

    def test_pod_monitor_scrapes_the_containers_port(self):
        docs = render("monitoring/pods")
        monitor = rendered_kind(docs, "PodMonitor")[0]
        pod = rendered_kind(docs, "Deployment")[0]["spec"]["template"]
        self.assertEqual(monitor["spec"]["selector"]["matchLabels"], pod["metadata"]["labels"])
        ports = [p["name"] for p in pod["spec"]["containers"][0]["ports"]]
        self.assertEqual([(e["port"], e["path"]) for e in monitor["spec"]["podMetricsEndpoints"]], [("http", "/metrics")])
        self.assertIn("http", ports)
        self.assertEqual(rendered_kind(docs, "ServiceMonitor"), [])

    def test_network_policy_admits_only_the_web_port_and_the_api_server(self):
        docs = render("network-policy")
        policy = rendered_kind(docs, "NetworkPolicy")[0]
        pod = rendered_kind(docs, "Deployment")[0]["spec"]["template"]
        spec = policy["spec"]
        self.assertEqual(policy["metadata"]["namespace"], rendered_kind(docs, "Deployment")[0]["metadata"]["namespace"])
        self.assertEqual(spec["podSelector"]["matchLabels"], pod["metadata"]["labels"])
        self.assertEqual(sorted(spec["policyTypes"]), ["Egress", "Ingress"])
        port = pod["spec"]["containers"][0]["ports"][0]["containerPort"]
        self.assertEqual(spec["ingress"], [{"ports": [{"protocol": "TCP", "port": port}]}])
        self.assertEqual(spec["egress"], [{"ports": [{"protocol": "TCP", "port": 443}, {"protocol": "TCP", "port": 6443}]}])

    def test_every_component_renders_with_the_others(self):
        docs = render("ha", "monitoring", "network-policy")
        self.assertEqual(rendered_kind(docs, "Deployment")[0]["spec"]["replicas"], 2)
        for kind in ("ServiceMonitor", "PrometheusRule", "NetworkPolicy"):
            self.assertEqual(len(rendered_kind(docs, kind)), 1, kind)
        for name in ("deploy/monitoring", "deploy/network-policy"):
            self.assertIn(name, (SRC / "README.md").read_text())


class Dashboard(unittest.TestCase):
    dashboard = json.loads((DEPLOY / "grafana/evenkeel.json").read_text())

    def test_has_what_grafana_needs_to_import_it(self):
        d = self.dashboard
        self.assertIsInstance(d["schemaVersion"], int)
        self.assertTrue(d["title"] and d["uid"])
        self.assertNotIn("id", d)  # an import would otherwise overwrite that dashboard
        variables = {v["name"]: v for v in d["templating"]["list"]}
        self.assertEqual((variables["datasource"]["type"], variables["datasource"]["query"]), ("datasource", "prometheus"))
        self.assertTrue(d["panels"])
        ids = [p["id"] for p in d["panels"]]
        self.assertEqual(len(ids), len(set(ids)))
        for p in d["panels"]:
            with self.subTest(panel=p["title"]):
                g = p["gridPos"]
                self.assertLessEqual(g["x"] + g["w"], 24)
                if p["type"] == "row":
                    continue
                self.assertEqual(p["datasource"], {"type": "prometheus", "uid": "${datasource}"})
                self.assertTrue(p["targets"])
                refs = [t["refId"] for t in p["targets"]]
                self.assertEqual(len(refs), len(set(refs)))
                for t in p["targets"]:
                    self.assertTrue(t["expr"].strip())
                    self.assertEqual(t["datasource"], p["datasource"])
                    # Every variable a query uses is one the dashboard defines or one Grafana sets.
                    for var in re.findall(r"\$(\w+)", t["expr"]):
                        self.assertIn(var, set(variables) | {"__rate_interval", "__interval", "__range"})

    def test_docs_list_every_query(self):
        docs = (SRC / "docs/dashboard.md").read_text()
        for p in self.dashboard["panels"]:
            self.assertIn(p["title"], docs)
            for t in p.get("targets", []):
                self.assertIn(f'`{t["expr"]}`', docs)

    def test_queries_only_series_that_exist(self):
        exported = set()
        for f in (SRC / "src/metrics").glob("*.?pp"):
            exported |= set(re.findall(r'"((?:evenkeel|process)_\w+)"', f.read_text()))
        records = {r["record"] for g in yaml.safe_load((DEPLOY / "alerts.yaml").read_text())["groups"]
                   for r in g["rules"] if "record" in r}
        self.assertEqual(len(records), 2)
        for p in self.dashboard["panels"]:
            for t in p.get("targets", []):
                for name in re.findall(r"\b((?:evenkeel|process)[\w:]*)", t["expr"]):
                    with self.subTest(query=t["expr"], series=name):
                        base = re.sub(r"_(bucket|sum|count)$", "", name) if name.endswith(("_bucket", "_sum", "_count")) else name
                        self.assertTrue(name in records or base in exported, name)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
