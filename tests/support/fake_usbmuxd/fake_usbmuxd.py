#!/usr/bin/env python3
"""A stand-in for usbmuxd: serves the client protocol that libusbmuxd speaks
(16-byte little-endian header + XML property list) on a Unix socket.

Usage: fake_usbmuxd.py SOCKET_PATH
The control socket is SOCKET_PATH + ".control": one command line per
connection or several, each answered with one line ("ok", or the result).
  attach HANDLE TYPE [DEVICE_PORT=TARGET_PORT ...]
        TYPE is USB or Network; each pair relays a connection to DEVICE_PORT
        to 127.0.0.1:TARGET_PORT. A port without a pair is refused.
        Listening clients hear "Attached".
  detach HANDLE                 forgets the device and ends its relayed
                                connections; listeners hear "Detached".
  connects                      "HANDLE:PORT:RESULT" of every Connect so far,
                                space separated, in order.
  quit                          stops the double.
Connect answers 0 and relays bytes both ways, 2 for an unknown device, or 3
(refused) when the port has no target or the target refuses. ListDevices
answers the current list. The double ends when its standard input closes.
"""
import os
import plistlib
import select
import socket
import struct
import sys
import threading

HEADER = struct.Struct("<IIII")
PLIST_VERSION = 1
MESSAGE_RESULT = 1
MESSAGE_PLIST = 8
RESULT_OK = 0
RESULT_BADCOMMAND = 1
RESULT_BADDEV = 2
RESULT_CONNREFUSED = 3
MAX_PACKET = 1 << 20

lock = threading.Lock()
# Event broadcasts and a listener's own replies may come from two threads; one
# packet must never be interleaved with another.
send_lock = threading.Lock()
devices = {}          # handle -> {"type": str, "ports": {device_port: target}}
listeners = []        # client sockets that sent Listen
connect_log = []
relays = {}           # handle -> the client sockets relayed to it, ended when it is detached


def properties(handle, device):
    props = {
        "ConnectionType": device["type"],
        "DeviceID": handle,
        "LocationID": 0,
        "ProductID": 0x12A8,
        "SerialNumber": "%040x" % handle,
    }
    if device["type"] == "USB":
        props["ConnectionSpeed"] = 480000000
    else:
        props["EscapedFullServiceName"] = "%040x@fe80::1._apple-mobdev2._tcp.local." % handle
        props["InterfaceIndex"] = 1
        # A sockaddr_in: length, family, port, address.
        props["NetworkAddress"] = bytes([16, 2, 0, 0, 127, 0, 0, 1]) + bytes(8)
    return props


def attached(handle, device):
    return {"MessageType": "Attached", "DeviceID": handle, "Properties": properties(handle, device)}


def send_plist(sock, tag, value):
    body = plistlib.dumps(value, fmt=plistlib.FMT_XML)
    try:
        with send_lock:
            sock.sendall(HEADER.pack(HEADER.size + len(body), PLIST_VERSION, MESSAGE_PLIST, tag) + body)
        return True
    except OSError:
        return False


def recv_exact(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def broadcast(message):
    with lock:
        current = list(listeners)
    for sock in current:
        if not send_plist(sock, 0, message):
            with lock:
                if sock in listeners:
                    listeners.remove(sock)


def relay(client, target, handle, port):
    pair = {client: target, target: client}
    with lock:
        relays.setdefault(handle, set()).add(client)
    try:
        while True:
            readable, _, _ = select.select([client, target], [], [])
            for sock in readable:
                data = sock.recv(65536)
                if not data:
                    return
                pair[sock].sendall(data)
    except OSError:
        return
    finally:
        with lock:
            relays.get(handle, set()).discard(client)
        for sock in (client, target):
            try:
                sock.close()
            except OSError:
                pass


def handle_connect(client, tag, request):
    handle = request.get("DeviceID")
    port_network = request.get("PortNumber")
    if not isinstance(handle, int) or not isinstance(port_network, int) or not 0 <= port_network <= 0xFFFF:
        send_plist(client, tag, {"MessageType": "Result", "Number": RESULT_BADCOMMAND})
        return False
    port = struct.unpack(">H", struct.pack("<H", port_network))[0]
    with lock:
        device = devices.get(handle)
        target_port = device["ports"].get(port) if device else None
    target = None
    if device is None:
        result = RESULT_BADDEV
    elif target_port is None:
        result = RESULT_CONNREFUSED
    else:
        try:
            target = socket.create_connection(("127.0.0.1", target_port), timeout=2)
            target.settimeout(None)
            result = RESULT_OK
        except OSError:
            result = RESULT_CONNREFUSED
    with lock:
        connect_log.append("%d:%d:%d" % (handle, port, result))
    if not send_plist(client, tag, {"MessageType": "Result", "Number": result}) or target is None:
        if target is not None:
            target.close()
        return False
    relay(client, target, handle, port)
    return True


def serve_client(client):
    relaying = False
    try:
        while True:
            header = recv_exact(client, HEADER.size)
            if header is None:
                return
            length, version, message, tag = HEADER.unpack(header)
            if length < HEADER.size or length > MAX_PACKET:
                return
            body = recv_exact(client, length - HEADER.size)
            if body is None:
                return
            if version != PLIST_VERSION or message != MESSAGE_PLIST:
                # Only the property-list protocol is spoken here.
                with send_lock:
                    client.sendall(struct.pack("<IIIII", 20, 0, MESSAGE_RESULT, tag, 6))
                continue
            try:
                request = plistlib.loads(body)
            except Exception:
                send_plist(client, tag, {"MessageType": "Result", "Number": RESULT_BADCOMMAND})
                continue
            kind = request.get("MessageType") if isinstance(request, dict) else None
            if kind == "Listen":
                send_plist(client, tag, {"MessageType": "Result", "Number": RESULT_OK})
                with lock:
                    known = sorted(devices.items())
                    listeners.append(client)
                for handle, device in known:
                    send_plist(client, 0, attached(handle, device))
            elif kind == "ListDevices":
                with lock:
                    known = sorted(devices.items())
                send_plist(client, tag, {"DeviceList": [attached(h, d) for h, d in known]})
            elif kind == "Connect":
                relaying = handle_connect(client, tag, request)
                return
            else:
                send_plist(client, tag, {"MessageType": "Result", "Number": RESULT_BADCOMMAND})
    except OSError:
        return
    finally:
        with lock:
            if client in listeners:
                listeners.remove(client)
        if not relaying:
            try:
                client.close()
            except OSError:
                pass


def command(line):
    words = line.split()
    if not words:
        return "error empty"
    if words[0] == "attach" and len(words) >= 3:
        handle = int(words[1])
        ports = {}
        for pair in words[3:]:
            device_port, target = pair.split("=")
            ports[int(device_port)] = int(target)
        device = {"type": words[2], "ports": ports}
        with lock:
            devices[handle] = device
        broadcast(attached(handle, device))
        return "ok"
    if words[0] == "detach" and len(words) == 2:
        handle = int(words[1])
        with lock:
            devices.pop(handle, None)
            ended = list(relays.pop(handle, set()))
        # As with a cable pulled out: the device's connections end.
        for sock in ended:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        broadcast({"MessageType": "Detached", "DeviceID": handle})
        return "ok"
    if words[0] == "connects":
        with lock:
            return " ".join(connect_log)
    if words[0] == "quit":
        os._exit(0)
    return "error " + words[0]


def serve_control(sock):
    with sock, sock.makefile("rw") as stream:
        for line in stream:
            try:
                answer = command(line)
            except (ValueError, IndexError) as error:
                answer = "error %s" % error
            stream.write(answer + "\n")
            stream.flush()


def listen_on(path):
    try:
        os.unlink(path)
    except OSError:
        pass
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.bind(path)
    sock.listen(16)
    return sock


def accept_loop(server, serve):
    while True:
        client, _ = server.accept()
        threading.Thread(target=serve, args=(client,), daemon=True).start()


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: fake_usbmuxd.py SOCKET_PATH\n")
        return 2
    path = sys.argv[1]
    service = listen_on(path)
    control = listen_on(path + ".control")
    threading.Thread(target=accept_loop, args=(service, serve_client), daemon=True).start()
    threading.Thread(target=accept_loop, args=(control, serve_control), daemon=True).start()
    # The test process ends the double by closing its standard input.
    try:
        sys.stdin.read()
    except (OSError, KeyboardInterrupt):
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
