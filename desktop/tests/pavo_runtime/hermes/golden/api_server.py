"""Hermes API server: the Runs endpoint (a fixture with the upstream anchors)."""
import time
from typing import Optional


class AIAgent:
    def __init__(self, **callbacks):
        self.callbacks = callbacks


class APIServerAdapter:
    def _create_agent(
        self,
        model=None,
        stream_delta_callback=None,
        tool_progress_callback=None,
    ):
        return AIAgent(
            model=model,
            stream_delta_callback=stream_delta_callback,
            tool_progress_callback=tool_progress_callback,
        )

    def _set_run_status(self, run_id, status):
        self.status = (run_id, status)

    def _handle_runs(self, loop, q, run_id):
        def _text_cb(delta: Optional[str]) -> None:
            if delta:
                loop.call_soon_threadsafe(q.put_nowait, {"event": "message.delta", "delta": delta})

        self._set_run_status(run_id, "queued")

        def event_cb(event):
            q.put_nowait(event)

        def _run():
            if run_id:
                agent = self._create_agent(
                    model="m",
                    stream_delta_callback=_text_cb,
                    tool_progress_callback=event_cb,
                )
                return agent
            return time.time()

        return _run
