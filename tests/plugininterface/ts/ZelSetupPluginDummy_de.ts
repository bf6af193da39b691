<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>QObject</name>
    <message>
        <source>Dummy: doWork -&gt; Sprache:</source>
        <translation>DE doWork -&gt; language:</translation>
    </message>
    <message>
        <source>Ja</source>
        <translation>DE yes</translation>
    </message>
</context>
</TS>
