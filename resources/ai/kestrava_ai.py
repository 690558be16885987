#!/usr/bin/env python3
"""Kestrava Studio's AI helper: runs the chat model and the image model for the application.

    python -u kestrava_ai.py --weights IMAGE_MODEL_FOLDER --chat CHAT_MODEL_FOLDER

Requests arrive on standard input and events leave on standard output, one JSON object per line:

    {"cmd": "chat", "id": 1, "system": "...", "messages": [{"role": "user", "content": "..."}],
     "max_tokens": 700}
    {"cmd": "image", "id": 2, "refs": ["render.png"], "caption": "...", "width": 1024,
     "height": 768, "steps": 8, "seed": 7, "out": "picture.png"}
    {"cmd": "calibrate", "id": 3} times a small picture  -> {"event": "done", "id": 3, "pictureSeconds": 95.0}
    {"cmd": "cancel"}            stops the picture being made
    {"cmd": "stop", "id": 1}     drops that request, running or queued ("cancelled" answers it)
    {"cmd": "quit"}

    {"event": "status", "text": "...", "id": 2}        (id optional)
    {"event": "progress", "id": 2, "step": 3, "steps": 8}   (a chat reports tokens written)
    {"event": "done", "id": 1, "text": "..."}          (text for chat only)
    {"event": "cancelled", "id": 2}
    {"event": "error", "id": 1, "message": "..."}

Requests run one at a time in arrival order; "cancel", "stop" and "quit" act at once. Diagnostics
go to standard error, which the application keeps in helper.log.

Pictures keep the product: a reference render with an alpha channel carries the product's
coverage. The model paints the picture, then every pixel the product covers fully gets the
render's own bytes back, and its soft edges are blended with the render's alpha. The start picture
is the room picture when one is given (same-room pictures and redos send the render, then the
room), else the render itself. Each finished picture gets its product layer beside it (NAME.png
gets NAME.product.png), so that an edit, which sends only the picture, keeps the product too.

The models run on the CPU from quantized GGUF files: the chat model (4-bit) through llama.cpp, the
image model (8-bit, its text encoder 4-bit) through stable-diffusion.cpp, each picture in a child
process of its own. Only one large model is in memory at a time, so that they fit on a 16 GB
computer: the chat model is let go before a picture starts.
"calibrate" makes a small picture and answers with what one picture of the assistant's size takes
on this computer, worked out from it (ImageModel.calibrate).

A model folder that holds the file "kestrava-test-backend.json" is served by a small deterministic
stand-in instead (tests create that file; the installer never does): chat requests are answered
from a script of replies, and pictures are the start picture with its colours inverted, made in
real steps that report progress and honour "cancel", with the product kept as above. See
TestBackend.
"""

import argparse
import gc
import json
import os
import queue
import re
import struct
import sys
import tempfile
import threading
import time
import traceback
import zlib

TEST_MARKER = "kestrava-test-backend.json"

def log(message):
    sys.stderr.write("kestrava_ai: %s\n" % message)
    sys.stderr.flush()


class Output:
    """Events on standard output, whole lines only, from any thread."""

    def __init__(self):
        self._lock = threading.Lock()
        self._stream = sys.stdout.buffer

    def event(self, name, request_id=None, **fields):
        record = {"event": name}
        if request_id is not None:
            record["id"] = request_id
        record.update(fields)
        self.raw((json.dumps(record) + "\n").encode("utf-8"))

    def raw(self, data):
        with self._lock:
            self._stream.write(data)
            self._stream.flush()


class Stopped(Exception):
    """The request was cancelled or stopped."""


# --- PNG files (8-bit RGB and RGBA), without outside packages


def read_png(path):
    """(width, height, channels, rows of bytes) of an 8-bit, non-interlaced RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"IDAT":
            idat += chunk
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError("unsupported PNG layout")
    channels = 3 if colour == 2 else 4
    stride = width * channels
    raw = zlib.decompress(idat)
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - channels] if x >= channels else 0
            b = previous[x]
            c = previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        previous = line
        rows.append(bytes(line))
    return width, height, channels, rows


def write_png(path, width, height, rows, channels=3):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    colour = 2 if channels == 3 else 6
    raw = b"".join(b"\x00" + row for row in rows)
    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
    write_atomically(path, data)


def write_atomically(path, data):
    temporary = "%s.%d.tmp" % (path, os.getpid())
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, path)


def scaled(rows, width, height, channels, w, h):
    """Rows resized to w x h by nearest neighbour: every pixel is a copy of a source pixel."""
    result = []
    for y in range(h):
        source = rows[y * height // h]
        result.append(b"".join(source[(x * width // w) * channels:(x * width // w + 1) * channels]
                               for x in range(w)))
    return result


def over_white(rows):
    """RGB rows of RGBA rows laid over white."""
    result = []
    for row in rows:
        line = bytearray(len(row) // 4 * 3)
        for i in range(len(row) // 4):
            a = row[4 * i + 3]
            for c in range(3):
                line[3 * i + c] = (row[4 * i + c] * a + 255 * (255 - a) + 127) // 255
        result.append(bytes(line))
    return result


# --- What a picture request asks for


def product_layer_path(picture):
    return os.path.splitext(picture)[0] + ".product.png"


class Product:
    """The product's own pixels with their coverage (straight alpha), at one size."""

    def __init__(self, width, height, rows):
        self.width, self.height, self.rows = width, height, rows

    @staticmethod
    def read(path):
        """The layer of an RGBA picture that leaves some pixels uncovered, else None."""
        width, height, channels, rows = read_png(path)
        if channels != 4 or all(row[3::4] == b"\xff" * width for row in rows):
            return None
        return Product(width, height, rows)

    def at(self, w, h):
        return Product(w, h, scaled(self.rows, self.width, self.height, 4, w, h))

    def keep(self, rows):
        """RGB rows of the picture's size with the product laid back over them."""
        result = []
        for picture, layer in zip(rows, self.rows):
            line = bytearray(picture)
            for i in range(self.width):
                a = layer[4 * i + 3]
                if a == 255:
                    line[3 * i:3 * i + 3] = layer[4 * i:4 * i + 3]
                elif a:
                    for c in range(3):
                        line[3 * i + c] = (layer[4 * i + c] * a + line[3 * i + c] * (255 - a) + 127) // 255
            result.append(bytes(line))
        return result

    def covers(self):
        """Whether some pixel is covered at all."""
        return any(any(row[3::4]) for row in self.rows)


class Picture:
    """A picture request read: its size, the product layer, the start picture and the references.

    The product layer is the first reference that carries coverage, else (an edit) the layer kept
    beside the first reference. The start picture is the first reference without coverage: the
    room picture, or the picture being edited; None for a new lifestyle picture."""

    def __init__(self, request):
        self.id = request["id"]
        self.refs = list(request["refs"])
        if not self.refs:
            raise ValueError("a picture needs a reference image")
        self.width, self.height = int(request["width"]), int(request["height"])
        if not (1 <= self.width <= 4096 and 1 <= self.height <= 4096):
            raise ValueError("picture size out of range")
        self.steps = max(int(request["steps"]), 1)
        self.seed = int(request["seed"])
        self.caption = request["caption"]
        self.out = request["out"]
        self.product, self.start = None, None
        for path in self.refs:
            layer = Product.read(path) if path.lower().endswith(".png") else None
            if layer is not None and self.product is None:
                self.product = layer
            elif layer is None and self.start is None:
                self.start = path
        if self.product is None and os.path.isfile(product_layer_path(self.refs[0])):
            self.product = Product.read(product_layer_path(self.refs[0]))
        if self.product is not None:
            self.product = self.product.at(self.width, self.height)

    def finish(self, rows, out):
        """Keeps the product, writes the picture and its product layer, and reports it done."""
        if self.product is not None:
            rows = self.product.keep(rows)
            write_png(product_layer_path(self.out), self.width, self.height, self.product.rows, 4)
        write_png(self.out, self.width, self.height, rows)
        out.event("done", self.id)


# --- The test backend


class TestBackend:
    """Deterministic stand-in of one model, selected by the marker file in its folder.

    The marker holds {"replies": [...], "stepSeconds": 0.02, "pictureSeconds": 90}; "calibrate"
    answers with pictureSeconds. Each chat or picture request takes the next reply:
      "text" or {"text": "..."}       chat: "done" with that text
      {"echo": true}                  chat: "done" whose text is the request as sorted JSON
      {"error": "message"}            "error" with that message ({"error": null}: without one)
      {"raw": [chunks], "pause": s}   writes the chunks as they stand ("{id}" becomes the
                                      request's id), pausing between them; the request stays open
      {"flood": n}                    writes n bytes without a line feed; the request stays open
      {"exit": code}                  the helper ends at once with that code
      {"picture": true}               picture: the default below
    With no reply left, a chat fails and a picture is made: the start picture (the first
    reference, laid over white, when there is none) scaled to the requested size by nearest
    neighbour and inverted, in "steps" steps of stepSeconds each, with the product kept.
    """

    def __init__(self, marker):
        with open(marker, encoding="utf-8") as f:
            script = json.load(f)
        self.replies = list(script.get("replies", []))
        self.step_seconds = float(script.get("stepSeconds", 0.02))
        self.picture_seconds = float(script.get("pictureSeconds", 90))

    def _next(self):
        return self.replies.pop(0) if self.replies else None

    def _scripted(self, reply, request, out):
        """Acts on a reply that is not a plain answer; True when it ended the request."""
        request_id = request["id"]
        if "error" in reply:
            if reply["error"] is None:
                out.event("error", request_id)
            else:
                out.event("error", request_id, message=reply["error"])
            return True
        if "raw" in reply:
            for index, piece in enumerate(reply["raw"]):
                if index:
                    time.sleep(float(reply.get("pause", 0.05)))
                out.raw(piece.replace("{id}", str(request_id)).encode("utf-8"))
            return True
        if "flood" in reply:
            out.raw(b"x" * int(reply["flood"]))
            return True
        if "exit" in reply:
            log("ending with code %d as the test script asks" % reply["exit"])
            os._exit(int(reply["exit"]))
        return False

    def chat(self, request, out, stop):
        reply = self._next()
        if reply is None:
            raise RuntimeError("The test script has no more replies.")
        if isinstance(reply, str):
            out.event("done", request["id"], text=reply)
        elif "text" in reply:
            out.event("done", request["id"], text=reply["text"])
        elif reply.get("echo"):
            out.event("done", request["id"], text=json.dumps(request, sort_keys=True))
        else:
            self._scripted(reply, request, out)

    def calibrate(self, request, out, cancel):
        out.event("done", request["id"], pictureSeconds=self.picture_seconds)

    def image(self, request, out, cancel):
        reply = self._next()
        if isinstance(reply, dict) and not reply.get("picture") and self._scripted(reply, request, out):
            return
        picture = Picture(request)
        out.event("status", picture.id, text="Making the picture")
        for step in range(1, picture.steps + 1):
            if cancel.is_set():
                raise Stopped()
            time.sleep(self.step_seconds)
            out.event("progress", picture.id, step=step, steps=picture.steps)
        width, height, channels, rows = read_png(picture.start or picture.refs[0])
        if channels == 4:
            rows = over_white(rows)
        rows = scaled(rows, width, height, 3, picture.width, picture.height)
        picture.finish([bytes(255 - v for v in row) for row in rows], out)


# --- The real models


# Where the installer lays out the image model's parts in its folder: the transformer is the GGUF
# file at the top, the text encoder the one in TEXT_ENCODER; the chat model's folder holds its one
# GGUF file.
TEXT_ENCODER = "text_encoder"
VAE_FILE = os.path.join("vae", "diffusion_pytorch_model.safetensors")


def gguf_in(folder):
    """The GGUF file in `folder` (the first by name, should there be more)."""
    names = sorted(name for name in os.listdir(folder) if name.endswith(".gguf"))
    if not names:
        raise FileNotFoundError("no GGUF file in %s" % folder)
    return os.path.join(folder, names[0])


# The longest conversation the chat model reads: the assistant's prompts are about 1,100 tokens
# and a reply at most 700; the rest is room for a long history.
CHAT_CONTEXT = 8192


def threads():
    """The cores this process may use, or OMP_NUM_THREADS when it is set."""
    wanted = os.environ.get("OMP_NUM_THREADS", "")
    if wanted.isdigit() and int(wanted) > 0:
        return int(wanted)
    return max(len(os.sched_getaffinity(0)), 1)


class ChatModel:
    """The chat model in 4-bit blocks, run by llama.cpp; its chat template comes with the file."""

    def __init__(self, folder):
        self.folder = folder
        self.model = None

    def load(self, out):
        if self.model is not None:
            return
        from llama_cpp import Llama
        out.event("status", text="Loading the chat model")
        self.model = Llama(model_path=gguf_in(self.folder), n_ctx=CHAT_CONTEXT, n_threads=threads(),
                           n_threads_batch=threads(), verbose=False)

    def unload(self):
        if self.model is not None:
            self.model.close()
        self.model = None

    def chat(self, request, out, stop):
        self.load(out)
        request_id = request["id"]
        messages = [{"role": "system", "content": request["system"]}] + [
            {"role": m["role"], "content": m["content"]} for m in request["messages"]]
        limit = max(int(request.get("max_tokens", 700)), 1)
        pieces, written = [], 0
        # The model card's recommended sampling for this instruct model.
        stream = self.model.create_chat_completion(messages, max_tokens=limit, temperature=0.7, top_p=0.8,
                                                   top_k=20, min_p=0.0, stream=True)
        try:
            for chunk in stream:
                if stop.is_set():
                    raise Stopped()
                pieces.append(chunk["choices"][0]["delta"].get("content") or "")
                written += 1
                if written % 16 == 0:
                    out.event("progress", request_id, step=written, steps=limit)
        finally:
            stream.close()
        out.event("done", request_id, text="".join(pieces).strip())


def make_picture(folders, job, report):
    """Makes one picture with stable-diffusion.cpp and saves it as job["result"]; report(step,
    steps) follows the sampling steps. Runs in a process of its own (see ImageModel). Answers the
    seconds of the library's phases, by the names it logs them under ("get_learned_condition",
    "encode_first_stage", "decode_first_stage", ...)."""
    import stable_diffusion_cpp
    from stable_diffusion_cpp import StableDiffusion
    from PIL import Image
    phases = {}
    # The library reports the autoencoder's tiles through the same callback as the sampling steps,
    # with counts that may be as small; its log says when the sampling starts and ends.
    sampling = [False]

    @stable_diffusion_cpp.sd_log_callback
    def on_log(level, text, data):
        line = text.decode("utf-8", "replace")
        timed = re.search(r"(\w+) completed, taking ([\d.]+)s", line)
        if timed:
            phases[timed.group(1)] = float(timed.group(2))
        if "generating image:" in line:
            sampling[0] = True
        elif "sampling completed" in line:
            sampling[0] = False
        if level >= 2:  # warnings and errors reach the log
            sys.stderr.write(line)

    stable_diffusion_cpp.sd_set_log_callback(on_log, None)
    library = stable_diffusion_cpp.stable_diffusion_cpp
    # The token table of the text encoder's 4-bit file is in a block format the library cannot look
    # rows up in: it would widen the table to 32-bit floats (1.6 GB), 8-bit blocks take 0.4 GB.
    rules = [r"embed_tokens\.weight$=q8_0"]
    if float_products_faster(library._lib):
        # On AVX2 without int8 dot-product units, ggml's products with the transformer's 8-bit
        # blocks take half as long again as with 16-bit floats (at 512 x 384 on 8 AVX2 cores a step
        # took 61 s against 41 s): they are widened as they load, each value rounded by at most a
        # 2,000th. The caption's own stream, under 2 % of a step's work (512 tokens against the
        # pictures' 6,144), keeps its 8-bit blocks: 0.55 GB less.
        rules += [r"^model\.diffusion_model\.double_blocks\.\d+\.txt_=q8_0", r"^model\.diffusion_model\.=f16"]
    # The binding keeps every model loaded for another picture; this process makes one, so the
    # library may free the text encoder once the caption is read and the transformer once the
    # sampling is done, before the autoencoder's buffers for decoding grow.
    new_context = library.new_sd_ctx

    def freeing_context(params):
        params.contents.free_params_immediately = True
        return new_context(params)

    library.new_sd_ctx = freeing_context
    try:
        model = StableDiffusion(diffusion_model_path=folders["transformer"], llm_path=folders["text_encoder"],
                                vae_path=folders["vae"], n_threads=job["threads"], flash_attn=True,
                                tensor_type_rules=",".join(rules), verbose=False)
    finally:
        library.new_sd_ctx = new_context

    def on_step(step, steps, seconds):
        if sampling[0]:
            report(step, steps)

    images = model.generate_image(
        prompt=job["caption"], init_image=Image.open(job["start"]), ref_images=[Image.open(p) for p in job["refs"]],
        mask_image=Image.open(job["mask"]), width=job["width"], height=job["height"], cfg_scale=1.0,
        sample_method="euler", sample_steps=job["steps"], strength=job["strength"], seed=job["seed"],
        # The autoencoder works in narrow upright tiles with a small overlap: whole, its buffers for
        # a 1024 x 768 picture take 5 GB on top of the models' 10 GB. The library widens the tiles
        # it encodes by a third, so that at this width it encodes three (the picture's width and a
        # twelfth) and decodes four (an eighth more); in two tiles it encoded 1.4 times the width
        # and needed twice the buffers, and in its default tiles (a quarter of the width,
        # overlapping by half) it did two to three times the work.
        vae_tiling=True, vae_relative_tile_size="4x1", vae_tile_overlap=0.125, progress_callback=on_step)
    images[0].convert("RGB").save(job["result"])
    return phases


def float_products_faster(library):
    """Whether the library's kernels were built for a processor on which its products with 16-bit
    floats beat those with 8-bit blocks: AVX2 with 16-bit float conversions (F16C) and without
    int8 dot-product units (AVX-VNNI, AVX512-VNNI), as measured. Elsewhere the blocks stay as they
    are: with those units the 8-bit products are the fast ones, and without vector conversions the
    16-bit ones are slow."""
    return (library.ggml_cpu_has_avx2() and library.ggml_cpu_has_f16c()
            and not library.ggml_cpu_has_avx_vnni() and not library.ggml_cpu_has_avx512_vnni())


def with_huge_pages(tunables):
    """glibc's tunables ("name=value:name=value") with its allocator asked to use the kernel's
    huge pages, unless they already say how."""
    if "glibc.malloc.hugetlb=" in tunables:
        return tunables
    return ":".join(filter(None, (tunables, "glibc.malloc.hugetlb=1")))


def _picture_process(folders, job, pipe, parent):
    # A helper that is ended (the engine terminates it when the program quits) takes its picture
    # with it: the kernel ends this process when its parent goes.
    if sys.platform.startswith("linux"):
        import ctypes
        import signal
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    if os.getppid() != parent:
        return
    # The library prints its progress bars on standard output, which is the engine's pipe: the
    # child's output goes to the log with its errors instead.
    sys.stdout.flush()
    os.dup2(2, 1)
    try:
        phases = make_picture(folders, job, lambda step, steps: pipe.send(("progress", step, steps)))
        pipe.send(("done", phases))
    except BaseException:
        pipe.send(("error", traceback.format_exc()))


class ImageModel:
    """Pictures by the few-step image model, stored in 8-bit blocks (its text encoder in 4-bit
    blocks), run by stable-diffusion.cpp, painting around the product from the references.

    Each picture is made in a child process: the library cannot be stopped part-way, so "cancel"
    ends that process, and its memory (and its own copy of the CPU kernels, apart from the chat
    model's) goes with it."""

    # How much of the start picture the model may change: all of it for a new room; for a room
    # picture that only gets another product finish, enough to fit the product in; for an edit,
    # enough to make the asked change visible.
    NEW_ROOM, SAME_ROOM, EDIT = 1.0, 0.6, 0.85

    def __init__(self, folder):
        self.folder = folder

    def files(self):
        return {"transformer": gguf_in(self.folder), "text_encoder": gguf_in(os.path.join(self.folder, TEXT_ENCODER)),
                "vae": os.path.join(self.folder, VAE_FILE)}

    def run(self, job, cancel, on_progress):
        """Runs make_picture in a child process and answers its phases; raises Stopped when
        `cancel` is set first."""
        import multiprocessing
        context = multiprocessing.get_context("spawn")
        # The picture process's models and buffers take 10 GB in blocks of megabytes: the C
        # library's allocator is asked to lay them in the kernel's 2 MB pages where the kernel
        # gives those on request: with 512 times fewer pages to fault in, the models load in 8 s
        # instead of 13.5 s on 8 cores. The allocator reads its settings as a process starts: the
        # child gets them through the environment it inherits.
        os.environ["GLIBC_TUNABLES"] = with_huge_pages(os.environ.get("GLIBC_TUNABLES", ""))
        receiving, sending = context.Pipe(duplex=False)
        child = context.Process(target=_picture_process, args=(self.files(), job, sending, os.getpid()), daemon=True)
        child.start()
        log("picture process %d" % child.pid)
        sending.close()
        try:
            while True:
                if cancel.is_set():
                    raise Stopped()
                if not receiving.poll(0.1):
                    if not child.is_alive() and not receiving.poll(0):
                        raise RuntimeError("the picture process ended with code %s" % child.exitcode)
                    continue
                try:
                    message = receiving.recv()
                except EOFError:
                    raise RuntimeError("the picture process ended with code %s" % child.exitcode)
                if message[0] == "progress":
                    on_progress(message[1], message[2])
                elif message[0] == "done":
                    return message[1]
                else:
                    raise RuntimeError(message[1])
        finally:
            if child.is_alive():
                child.kill()
            child.join()
            receiving.close()

    # The assistant's picture: 1024 x 768 pixels from one reference in 8 steps. The calibration
    # picture is a quarter of its width and height, in 2 steps: one whole step is timed between
    # the two.
    WIDTH, HEIGHT, STEPS = 1024, 768, 8
    SMALL_WIDTH, SMALL_HEIGHT = 256, 192

    @staticmethod
    def step_work(width, height):
        """The transformer's work in one step, in multiply-adds up to a constant: every token (the
        picture's, one reference's and 512 of the caption's) goes through 25 blocks of 13 x 3072^2
        weights, and every pair of tokens meets in their attention."""
        tokens = 2 * (width // 16) * (height // 16) + 512
        return 13 * 3072 * 3072 * tokens + 2 * 3072 * tokens * tokens

    def calibrate(self, request, out, cancel):
        """Times a small picture and answers with what a picture of the assistant's size takes:
        the sampling steps scaled by the transformer's work, the autoencoder by the number of
        pixels, the caption and the loading as they are."""
        from PIL import Image
        w, h = self.SMALL_WIDTH, self.SMALL_HEIGHT
        times = []
        with tempfile.TemporaryDirectory(prefix="kestrava-calibrate-") as work:
            reference = os.path.join(work, "ref.png")
            Image.new("RGB", (w, h), (200, 190, 180)).save(reference)
            mask = os.path.join(work, "mask.png")
            Image.new("L", (w, h), 255).save(mask)
            job = {"caption": "A bright living room in the morning sun.", "refs": [reference], "start": reference,
                   "mask": mask, "width": w, "height": h, "steps": 2, "strength": self.NEW_ROOM, "seed": 1,
                   "threads": threads(), "result": os.path.join(work, "result.png")}
            start = time.perf_counter()
            phases = self.run(job, cancel, lambda step, steps: times.append(time.perf_counter()))
            total = time.perf_counter() - start
        step = times[-1] - times[-2]
        autoencoder = phases.get("encode_first_stage", 0) + phases.get("decode_first_stage", 0)
        fixed = max(total - 2 * step - autoencoder, 0)
        seconds = (fixed + autoencoder * (self.WIDTH * self.HEIGHT) / (w * h)
                   + self.STEPS * step * self.step_work(self.WIDTH, self.HEIGHT) / self.step_work(w, h))
        log("calibration: %.1f s for %dx%d in 2 steps (a step %.1f s, the autoencoder %.1f s); a picture %.0f s"
            % (total, w, h, step, autoencoder, seconds))
        out.event("done", request["id"], pictureSeconds=round(seconds, 1))

    def image(self, request, out, cancel):
        from PIL import Image
        picture = Picture(request)
        out.event("status", picture.id, text="Making the picture")

        def opened(path):
            image = Image.open(path)
            if image.mode in ("RGBA", "LA", "P"):
                image = image.convert("RGBA")
                white = Image.new("RGBA", image.size, (255, 255, 255, 255))
                image = Image.alpha_composite(white, image)
            return image.convert("RGB")

        # The model works on sizes in multiples of 16; the picture is brought to the size asked.
        w, h = max(16, picture.width // 16 * 16), max(16, picture.height // 16 * 16)
        if picture.start is None:
            strength = self.NEW_ROOM
        elif picture.start == picture.refs[0]:
            strength = self.EDIT
        else:
            strength = self.SAME_ROOM
        mask = Image.new("L", (w, h), 255)
        if picture.product is not None:
            product = picture.product.at(w, h)
            covered = bytes(0 if a == 255 else 255 for row in product.rows for a in row[3::4])
            mask = Image.frombytes("L", (w, h), covered)
        with tempfile.TemporaryDirectory(prefix="kestrava-picture-") as work:
            # The child reads its inputs from files: pictures at the model's size, over white.
            refs = []
            for index, path in enumerate(picture.refs):
                refs.append(os.path.join(work, "ref-%d.png" % index))
                opened(path).resize((w, h)).save(refs[-1])
            start = os.path.join(work, "start.png")
            opened(picture.start or picture.refs[0]).resize((w, h)).save(start)
            mask_path = os.path.join(work, "mask.png")
            mask.save(mask_path)
            job = {"caption": picture.caption, "refs": refs, "start": start, "mask": mask_path, "width": w,
                   "height": h, "steps": picture.steps, "strength": strength, "seed": picture.seed,
                   "threads": threads(), "result": os.path.join(work, "result.png")}
            phases = self.run(job, cancel,
                              lambda step, steps: out.event("progress", picture.id, step=step, steps=max(steps, 1)))
            log("picture %dx%d in %d steps: %s" % (w, h, picture.steps, ", ".join(
                "%s %.1f s" % (name, seconds) for name, seconds in phases.items())))
            result = Image.open(job["result"]).convert("RGB").resize((picture.width, picture.height))
        data = result.tobytes()
        stride = picture.width * 3
        picture.finish([data[y * stride:(y + 1) * stride] for y in range(picture.height)], out)


class Models:
    """Keeps at most one real model in memory; test backends need none."""

    def __init__(self, chat_folder, image_folder):
        self.chat = self._backend(chat_folder, ChatModel)
        self.image = self._backend(image_folder, ImageModel)

    @staticmethod
    def _backend(folder, real):
        marker = os.path.join(folder, TEST_MARKER)
        if os.path.isfile(marker):
            log("%s: test backend" % folder)
            return TestBackend(marker)
        return real(folder)

    def use(self, backend):
        for other in (self.chat, self.image):
            if other is not backend and hasattr(other, "unload"):
                other.unload()
        gc.collect()
        return backend


class Requests:
    """The queue of requests, the one running, and the ones asked to stop."""

    def __init__(self):
        self._lock = threading.Lock()
        self._queue = queue.Queue()
        self._dropped = set()
        self.running = None
        self.cancel = threading.Event()  # stops the running request

    def put(self, request):
        self._queue.put(request)

    def take(self):
        """The next request that was not stopped while it waited, and its id if it was."""
        request = self._queue.get()
        with self._lock:
            if request["id"] in self._dropped:
                self._dropped.discard(request["id"])
                return request, True
            self.cancel.clear()
            self.running = request
        return request, False

    def finished(self):
        with self._lock:
            self.running = None

    def cancel_picture(self):
        with self._lock:
            if self.running is not None and self.running["cmd"] == "image":
                self.cancel.set()

    def stop(self, request_id):
        with self._lock:
            if self.running is not None and self.running["id"] == request_id:
                self.cancel.set()
            else:
                self._dropped.add(request_id)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--weights", required=True, help="the image model's folder")
    parser.add_argument("--chat", required=True, help="the chat model's folder")
    args = parser.parse_args()
    log("started, pid %d" % os.getpid())

    out = Output()
    models = Models(args.chat, args.weights)
    requests = Requests()

    def work():
        while True:
            request, dropped = requests.take()
            request_id = request["id"]
            kind = request["cmd"]
            if dropped:
                out.event("cancelled", request_id)
                continue
            try:
                if kind == "chat":
                    models.use(models.chat).chat(request, out, requests.cancel)
                elif kind == "calibrate":
                    models.use(models.image).calibrate(request, out, requests.cancel)
                else:
                    models.use(models.image).image(request, out, requests.cancel)
            except Stopped:
                out.event("cancelled", request_id)
            except Exception:
                log(traceback.format_exc())
                out.event("error", request_id,
                          message="The assistant failed." if kind == "chat" else "The picture failed.")
            finally:
                requests.finished()

    threading.Thread(target=work, daemon=True).start()

    for line in sys.stdin.buffer:
        try:
            request = json.loads(line)
        except ValueError:
            log("skipped a line that is not JSON")
            continue
        if not isinstance(request, dict):
            continue
        command = request.get("cmd")
        if command == "quit":
            break
        if command == "cancel":
            requests.cancel_picture()
        elif command == "stop" and isinstance(request.get("id"), int):
            requests.stop(request["id"])
        elif command in ("chat", "image", "calibrate") and isinstance(request.get("id"), int):
            requests.put(request)
        else:
            log("skipped an unknown request")
    log("leaving")
    os._exit(0)


if __name__ == "__main__":
    main()
