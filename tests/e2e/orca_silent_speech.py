"""A speech server factory for Orca that speaks to no synthesizer and writes down what Orca asks it to
speak instead: one utterance a line in the file VANTLE_ORCA_SPOKEN names, each line written as it is
spoken. Orca finds it by its settings' "speechServerFactory" (the module's name, on PYTHONPATH).

Without a server of its own Orca would fall back to Speech Dispatcher, which starts a daemon outside the
road's processes and wants an audio output this machine does not have. Orca's own debug log says the
same ("SPEECH OUTPUT: '…'"), but writing it makes Orca ask the application about every object of every
event it hears: on a loaded machine Orca then falls tens of seconds behind, and drops what it finds
stale, as it would never do for a person."""

import os

from orca import speechserver


def _written(text):
    path = os.environ.get("VANTLE_ORCA_SPOKEN")
    if not path or text is None:
        return
    with open(path, "a", encoding="utf-8") as out:
        out.write(" ".join(str(text).split()) + "\n")


class SpeechServer(speechserver.SpeechServer):
    _only = None

    @staticmethod
    def getFactoryName():
        return "Silent"

    @staticmethod
    def getSpeechServers():
        return [SpeechServer.getSpeechServer()]

    @staticmethod
    def getSpeechServer(info=None):
        if SpeechServer._only is None:
            SpeechServer._only = SpeechServer()
        return SpeechServer._only

    @staticmethod
    def shutdownActiveServers():
        SpeechServer._only = None

    def getInfo(self):
        return ["Silent", "silent"]

    def getVoiceFamilies(self):
        return []

    def speak(self, text=None, acss=None, interrupt=True):
        _written(text)

    def speakCharacter(self, character, acss=None):
        _written(character)

    def sayAll(self, utteranceIterator, progressCallback):
        for context, _acss in utteranceIterator:
            _written(context.utterance)


# A busy Orca, on demand (VANTLE_E2E_ORCA_LAG_MS, for the road's own checks): Orca answers each key at
# once, as it does on a machine loaded many times over, and gets round to the objects' events that many
# milliseconds late, in their order. A road that presses its next key before Orca has told what the last
# one reached hears the late words after that key, told with the state the key made.
_lag = int(os.environ.get("VANTLE_ORCA_LAG_MS", "0") or 0)
if _lag:
    from gi.repository import GLib
    from orca import event_manager

    _process = event_manager.EventManager._processObjectEvent

    def _late(self, event):
        def run():
            _process(self, event)
            return False
        GLib.timeout_add(_lag, run)

    event_manager.EventManager._processObjectEvent = _late
