"""A speech server factory for Orca that speaks to no synthesizer: Orca writes every utterance to its
debug log ("SPEECH OUTPUT: '…'") before it hands it to its server, so the road reads what Orca says there.
With no server of its own Orca would fall back to Speech Dispatcher, which starts a daemon of its own
outside the road's processes and an audio output this machine does not have.

Orca finds it by its settings' "speechServerFactory" (the module's name, on PYTHONPATH). Orca opens its
debug log with a block's buffer, so a line would reach the file only some kilobytes later; as Orca loads
this module (before it listens to the bus) the log is made to write each line as it is ended."""

from orca import debug, speechserver

if debug.debugFile is not None:
    debug.debugFile.reconfigure(line_buffering=True)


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
