# Reads a Prometheus text exposition (argv[1]) with prometheus_client's
# parser and prints each sample as: family type | sample name | labels
# (sorted k=v, comma-separated) | value.
import sys
from prometheus_client.parser import text_string_to_metric_families

with open(sys.argv[1]) as f:
    text = f.read()
for family in text_string_to_metric_families(text):
    for s in family.samples:
        labels = ",".join(f"{k}={v}" for k, v in sorted(s.labels.items()))
        print(f"{family.type}|{s.name}|{labels}|{s.value:g}")
