"""The chain's own clock. A host that reads the chip's frames late is handed
only the newest, so the chain sees fewer frames; its filters and absence
rules count frames, so they trail further in scene time than on an idle
host. Counting the frames the chain was handed, each at the records' usual
step, gives the time those filters run on: allowances for them are measured
in it, and are scene time where no frame was lost. The records' usual step
is their shortest: a loaded host may lose most frames."""


class ChainClock:
    def __init__(self, scenes):
        """`scenes`: the scene time of each record, in order."""
        self.step = min((later - earlier for earlier, later in zip(scenes, scenes[1:]) if later > earlier),
                        default=0.0)
        self.scenes = scenes
        self.times = []
        now = 0.0
        for k, scene in enumerate(scenes):
            if k:
                now += min(scene - scenes[k - 1], self.step)
            self.times.append(now)

    def reach(self, k, seconds):
        """The scene time from which the chain's last `seconds` up to record k
        reach back."""
        earliest = self.times[k] - seconds
        j = k
        while j > 0 and self.times[j - 1] >= earliest:
            j -= 1
        return self.scenes[j] - (self.times[j] - earliest)

    def since(self, k, scene):
        """The chain's seconds from scene time `scene` to record k (negative
        before it)."""
        j = next((i for i, time in enumerate(self.scenes) if time >= scene), None)
        if j is None or j > k:
            return self.scenes[k] - scene
        return self.times[k] - self.times[j] + min(self.scenes[j] - scene, self.step)
