#!/usr/bin/env python3
"""How long one chat reply and one picture take on this computer, with the chosen models'
architectures at full size and random weights (which cost the same compute as real ones).

    bench/ai/run [--rounds N] [--skip-full] [--steps N] [--reply-tokens N]

1. Number type: 32-bit float against bfloat16, alternating, on the full-width models cut to a few
   layers (the full models in 32-bit floats need 16 GB each); each figure is the median of the
   rounds, and the ratio is scaled to the full depth.
2. One reply: the chat model in bfloat16, a prompt of 1100 tokens (the system prompt with the scene
   facts and a short history), 250 tokens written (a lifestyle reply with its caption), sampled as
   the helper does; and what the 700-token limit would take at that pace.
3. One picture: the helper's own image path (caption encoding, 8 steps at 1024 x 768 from one
   reference, decoding, the product kept) in bfloat16.

On a busy computer, fewer steps and tokens (--steps, --reply-tokens) shorten the run; the figures
for the whole picture and reply are then made from the measured pace.

Weights are made in memory, not read from disk: loading times are not part of these figures.
"""

import argparse
import gc
import os
import statistics
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "resources", "ai"))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "ai"))

import torch  # noqa: E402

import architectures  # noqa: E402
import kestrava_ai  # noqa: E402

PROMPT_TOKENS, REPLY_TOKENS, REPLY_LIMIT = 1100, 250, 700
WIDTH, HEIGHT, STEPS = 1024, 768, 8


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def qwen3(shape, dtype):
    from transformers import Qwen3Config, Qwen3ForCausalLM
    torch.manual_seed(0)
    previous = torch.get_default_dtype()
    torch.set_default_dtype(dtype)
    try:
        return Qwen3ForCausalLM(Qwen3Config(**shape)).eval()
    finally:
        torch.set_default_dtype(previous)


def klein(shape, dtype):
    from diffusers import Flux2Transformer2DModel
    torch.manual_seed(0)
    previous = torch.get_default_dtype()
    torch.set_default_dtype(dtype)
    try:
        return Flux2Transformer2DModel(**shape).eval()
    finally:
        torch.set_default_dtype(previous)


def reply_seconds(model, prompt, new_tokens):
    """Seconds to read the prompt and write new_tokens, sampled as the helper samples."""
    start = time.perf_counter()
    with torch.inference_mode():
        model.generate(prompt, attention_mask=torch.ones_like(prompt), max_new_tokens=new_tokens,
                       min_new_tokens=new_tokens, do_sample=True, temperature=0.7, top_p=0.8, top_k=20)
    return time.perf_counter() - start


def transformer_step_seconds(model, references):
    """Seconds of one step of the image transformer at the picture's size."""
    config = model.config
    tokens = (WIDTH // 16) * (HEIGHT // 16) * (1 + references)
    dtype = next(model.parameters()).dtype
    hidden = torch.randn(1, tokens, config.in_channels, dtype=dtype)
    text = torch.randn(1, 512, config.joint_attention_dim, dtype=dtype)
    image_ids = torch.zeros(1, tokens, 4)
    text_ids = torch.zeros(1, 512, 4)
    start = time.perf_counter()
    with torch.inference_mode():
        model(hidden_states=hidden, encoder_hidden_states=text, timestep=torch.tensor([0.5], dtype=dtype),
              img_ids=image_ids, txt_ids=text_ids, return_dict=False)
    return time.perf_counter() - start


def number_types(rounds):
    cut_chat = dict(architectures.QWEN3_4B, num_hidden_layers=4)
    cut_image = dict(architectures.KLEIN_4B, num_layers=1, num_single_layers=4)
    chat_scale = architectures.QWEN3_4B["num_hidden_layers"] / 4
    image_scale = (architectures.KLEIN_4B["num_layers"] + architectures.KLEIN_4B["num_single_layers"]) / 5
    prompt = torch.randint(0, 150000, (1, PROMPT_TOKENS))
    dtypes = (torch.float32, torch.bfloat16)
    times = {(dtype, part): [] for dtype in dtypes for part in ("reply", "step")}
    # One model in memory at a time (made anew for each measure, which is not timed); the first
    # round warms up and is not counted.
    for round in range(rounds + 1):
        for dtype in dtypes:
            chat = qwen3(cut_chat, dtype)
            seconds = reply_seconds(chat, prompt, 32)
            del chat
            gc.collect()
            if round:
                times[dtype, "reply"].append(seconds)
            image = klein(cut_image, dtype)
            seconds = transformer_step_seconds(image, 1)
            del image
            gc.collect()
            if round:
                times[dtype, "step"].append(seconds)
    print("number type, full-width models cut to 4 of 36 chat layers and 5 of 25 image blocks,")
    print("median of %d alternating rounds (scaled to full depth):" % rounds)
    for part, scale, label in (("reply", chat_scale, "reply, %d-token prompt + 32 tokens" % PROMPT_TOKENS),
                               ("step", image_scale, "image step, %dx%d, 1 reference" % (WIDTH, HEIGHT))):
        f32 = statistics.median(times[torch.float32, part]) * scale
        b16 = statistics.median(times[torch.bfloat16, part]) * scale
        print("  %-42s float32 %7.1f s   bfloat16 %7.1f s   float32/bfloat16 %.2f" % (label, f32, b16, f32 / b16))


def full_reply(tokens):
    model = qwen3(architectures.QWEN3_4B, torch.bfloat16)
    prompt = torch.randint(0, 150000, (1, PROMPT_TOKENS))
    reply_seconds(model, prompt[:, :64], 4)
    read = reply_seconds(model, prompt, 1)
    whole = reply_seconds(model, prompt, tokens)
    per_token = (whole - read) / (tokens - 1)
    print("one reply, chat model at full size in bfloat16 (%d tokens written):" % tokens)
    print("  prompt of %d tokens read in %.1f s; %.2f tokens/s written" % (PROMPT_TOKENS, read, 1 / per_token))
    print("  a %d-token reply: %.0f s; the %d-token limit: %.0f s"
          % (REPLY_TOKENS, read + per_token * (REPLY_TOKENS - 1), REPLY_LIMIT, read + per_token * (REPLY_LIMIT - 1)))
    del model
    gc.collect()


class FullSizeImageModel(kestrava_ai.ImageModel):
    """The helper's image model with full-size parts made in memory instead of read from disk;
    the time spent making them is kept apart."""

    making = 0.0

    def _made(self, make):
        start = time.perf_counter()
        part = make()
        self.making += time.perf_counter() - start
        return part

    def _text_encoder(self):
        return self._made(lambda: qwen3(architectures.QWEN3_4B, torch.bfloat16))

    def _transformer(self):
        return self._made(lambda: klein(architectures.KLEIN_4B, torch.bfloat16))


class Events:
    """The helper's events, with the time of each."""

    def __init__(self):
        self.seen = []

    def event(self, name, request_id=None, **fields):
        self.seen.append((time.perf_counter(), name, fields))

    def raw(self, data):
        pass


def full_picture(folder, steps_run):
    from PIL import Image
    render = os.path.join(folder, "render.png")
    product = Image.new("RGBA", (WIDTH, HEIGHT), (0, 0, 0, 0))
    product.paste((180, 120, 60, 255), (WIDTH // 3, HEIGHT // 3, 2 * WIDTH // 3, 5 * HEIGHT // 6))
    product.save(render)
    model = FullSizeImageModel(os.path.join(folder, "image"))
    events = Events()
    request = {"id": 1, "refs": [render], "caption": "A bright Scandinavian living room in the morning sun.",
               "width": WIDTH, "height": HEIGHT, "steps": steps_run, "seed": 7, "out": os.path.join(folder, "out.png")}
    start = time.perf_counter()
    model.image(request, events, threading.Event())
    total = time.perf_counter() - start - model.making
    steps = [t for t, name, _ in events.seen if name == "progress"]
    # The first step also makes the transformer's weights; the others are steps only.
    step = statistics.median(b - a for a, b in zip(steps[:-1], steps[1:])) if len(steps) > 1 else float("nan")
    print("one picture, image model at full size in bfloat16, %dx%d, one reference (%d steps run):"
          % (WIDTH, HEIGHT, steps_run))
    print("  a step %.1f s; caption, %d steps and decoding %.0f s; with %d steps %.0f s"
          % (step, steps_run, total, STEPS, total + (STEPS - steps_run) * step))
    print("  (making the weights, %.0f s here, is not counted)" % model.making)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--skip-full", action="store_true", help="only the number-type comparison")
    parser.add_argument("--steps", type=int, default=STEPS, help="picture steps to run (at least 2)")
    parser.add_argument("--reply-tokens", type=int, default=REPLY_TOKENS, help="reply tokens to write")
    args = parser.parse_args()
    print("torch %s, %d threads, cpu affinity %d cores, load average %s"
          % (torch.__version__, torch.get_num_threads(), len(os.sched_getaffinity(0)), load_average()))
    number_types(args.rounds)
    if not args.skip_full:
        full_reply(args.reply_tokens)
        with tempfile.TemporaryDirectory() as folder:
            # The image model's small parts at full size (the tokenizer's size does not matter:
            # captions are padded to 512 tokens); its large parts are made in memory.
            architectures.write_image(os.path.join(folder, "image"), vae=architectures.KLEIN_VAE)
            full_picture(folder, max(args.steps, 2))
    print("load average at the end %s" % load_average())


if __name__ == "__main__":
    main()
