#!/usr/bin/env python3
# Writes the seeds of the originpoint harness into fuzz/corpus/originpoint.
import io, os, zipfile

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "originpoint")
os.makedirs(out, exist_ok=True)

def archive(entries, method=zipfile.ZIP_DEFLATED):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        for name, data in entries:
            z.writestr(name, data)
    return buf.getvalue()

manifest = b'{"screenId":"S","time":"2026-01-02 03:04:05","deviceList":[{"deviceKey":"k0","deviceSN":"SN-0","controllerName":"c"}]}'
seeds = {
    "archive_ok": b"a" + archive([("manifest.json", manifest), ("SN-0", b"\x00\x01snapshot"), ("SN-9", b"other")]),
    "archive_stored": b"a" + archive([("manifest.json", manifest), ("dir/SN-1", b"x" * 300)], zipfile.ZIP_STORED),
    "archive_nomanifest": b"a" + archive([("SN-0", b"a")]),
    "archive_otherscreen": b"a" + archive([("manifest.json", b'{"screenId":"T"}')]),
    "archive_badmanifest": b"a" + archive([("manifest.json", b'{"screenId":1}')]),
    "snapshot_ok": b's{"file":"c25hcHNob3Q="}',
    "snapshot_escaped": b's{"File":"c25h\\/cHNob3Q=","x":[1]}',
    "snapshot_bad": b's{"file":"c25h*"}',
    "snapshot_number": b's{"file":7}',
    "update": b'u{"screenId":"S","partners":[{"deviceName":"n","sn":"SN-0"}]}',
    "manifest": b"m" + manifest,
    "status": b'x{"exist":true,"size":12}',
    "compare_ok": b'c{"screenId":"S","partners":[{"deviceName":"a","sn":"A"},{"deviceName":"b","sn":"B"}],'
                  b'"cids":[1],"sn":"A","screenName":"Hall","controllerName":"a","deviceType":1,'
                  b'"controllerInfo":[{"id":1,"name":"a","item":102,"path":["p","q"],"current":"x","origin":{"k":1}}],'
                  b'"cabinetInfo":[{"id":1,"item":214,"current":1,"origin":2,"cabinetID":1,"outputCardIndex":255,'
                  b'"outputIndex":0,"cabinetIndex":3},{"id":1,"item":215,"current":1.5,"origin":" \\\\.",'
                  b'"cabinetID":1,"outputCardIndex":255,"outputIndex":0,"cabinetIndex":3}],'
                  b'"rvCardInfo":null,"moduleInfo":[{"id":2,"moduleId":"1/2/3","item":424242,"current":[1,"a,b"],'
                  b'"origin":null,"outputIndex":1,"cabinetIndex":1}]}',
    "compare_null": b'cnull',
    "compare_badtype": b'c{"sn":"A","cabinetInfo":[{"outputCardIndex":256}]}',
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
