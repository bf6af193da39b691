<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="de_DE">
<context>
    <name>QObject</name>
    <message>
        <source>Das ist eine Frage.</source>
        <translation>This is a question.</translation>
    </message>
    <message>
        <source>Wie soll die Frage beantwortet werden?</source>
        <translation>How should the question be answered?</translation>
    </message>
    <message>
        <source>Dummy: doWork -&gt; Sprache:</source>
        <translation>Dummy: doWork -&gt; Language:</translation>
    </message>
    <message>
        <source>Ja</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>Nein</source>
        <translation>No</translation>
    </message>
</context>
</TS>
