# An OTLP/HTTP receiver on 127.0.0.1 with an ephemeral port. Prints
# "port N", then one line per request: the path, the x-test header and what
# the OTLP JSON body holds (span names, metric names, log bodies), or
# "BAD <reason>" when the body is not OTLP JSON. With "hang", it accepts
# requests and never answers.
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HANG = len(sys.argv) > 1 and sys.argv[1] == "hang"


def names(path, doc):
    out = []
    if path.endswith("/v1/traces"):
        for rs in doc["resourceSpans"]:
            for ss in rs["scopeSpans"]:
                for s in ss["spans"]:
                    assert len(s["traceId"]) == 32 and len(s["spanId"]) == 16
                    int(s["startTimeUnixNano"]), int(s["endTimeUnixNano"])
                    out.append("span:" + s["name"])
    elif path.endswith("/v1/metrics"):
        for rm in doc["resourceMetrics"]:
            for sm in rm["scopeMetrics"]:
                for m in sm["metrics"]:
                    kind = [k for k in ("sum", "gauge", "histogram") if k in m][0]
                    pts = m[kind]["dataPoints"]
                    out.append("metric:%s:%s:%d" % (m["name"], kind, len(pts)))
    elif path.endswith("/v1/logs"):
        for rl in doc["resourceLogs"]:
            for sl in rl["scopeLogs"]:
                for r in sl["logRecords"]:
                    out.append("log:%s:%d" % (r["body"]["stringValue"], r["severityNumber"]))
    return out


class Handler(BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if HANG:
            time.sleep(3600)
            return
        try:
            doc = json.loads(body)
            line = " ".join([self.path, self.headers.get("x-test", "-")] + names(self.path, doc))
        except Exception as e:  # noqa: BLE001
            line = "BAD %s %r" % (self.path, e)
        print(line, flush=True)
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"{}")

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print("port", server.server_address[1], flush=True)
server.serve_forever()
