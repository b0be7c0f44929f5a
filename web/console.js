// The program's screen as a DOS text console shows it: 80 columns, a line
// feed to the next line, a carriage return back to the start of the line
// (what follows writes over it), tabs to the next multiple of 8, and a clear
// screen. Error output is shown in another colour. When the program waits
// for an answer the console takes it: a line (ended with Enter) for names
// and numbers, a single keystroke for yes/no questions.
const kColumns = 80;
const kKeptLines = 1000;

export class DosConsole {
    constructor(pre, input, onAnswer) {
        this.pre = pre;
        this.input = input;
        this.onAnswer = onAnswer;
        this.kind = null;
        input.addEventListener('keydown', (event) => this.key(event));
        pre.parentElement.addEventListener('click', () => { if (this.kind) input.focus(); });
        this.clear();
    }

    clear() {
        this.lines = [[]];  // each line: an array of [character, style]
        this.column = 0;
        this.kind = null;
        this.input.classList.remove('wanted');
        this.render();
    }

    // Text from the program on one of its streams.
    show(stream, text) {
        if (stream === 'clear') return this.clear();
        this.put(text, stream === 'err' ? 'err' : '');
    }

    write(text) { this.put(text, ''); }

    put(text, style) {
        for (const character of text) {
            if (character === '\n') {
                this.lines.push([]);
                this.column = 0;
            } else if (character === '\r') {
                this.column = 0;
            } else if (character === '\t') {
                do this.putCharacter(' ', style); while (this.column % 8 !== 0);
            } else {
                this.putCharacter(character, style);
            }
        }
        if (this.lines.length > kKeptLines) this.lines.splice(0, this.lines.length - kKeptLines);
        this.render();
    }

    putCharacter(character, style) {
        if (this.column >= kColumns) {
            this.lines.push([]);
            this.column = 0;
        }
        const line = this.lines[this.lines.length - 1];
        while (line.length < this.column) line.push([' ', '']);
        line[this.column++] = [character, style];
    }

    render() {
        const fragment = document.createDocumentFragment();
        this.lines.forEach((line, index) => {
            let run = '', runStyle = '';
            const flush = () => {
                if (!run) return;
                const span = document.createElement('span');
                if (runStyle) span.className = runStyle;
                span.textContent = run;
                fragment.append(span);
                run = '';
            };
            for (const [character, style] of line) {
                if (style !== runStyle) flush();
                runStyle = style;
                run += character;
            }
            flush();
            if (index < this.lines.length - 1) fragment.append('\n');
        });
        this.pre.replaceChildren(fragment);
        const box = this.pre.parentElement;
        box.scrollTop = box.scrollHeight;
    }

    // The whole screen as text, line by line.
    text() { return this.lines.map((line) => line.map(([c]) => c).join('')).join('\n'); }

    // The program waits for a line ('line', 'number') or a key ('key').
    ask(kind) {
        this.kind = kind;
        this.input.value = '';
        this.input.classList.add('wanted');
        this.input.focus();
    }

    key(event) {
        if (!this.kind) return;
        let answer = null;
        if (this.kind === 'key') {
            if (event.key === 'Enter') answer = '';
            else if (event.key === 'Escape') answer = '\x1b';
            else if (event.key.length === 1) answer = event.key;
        } else if (event.key === 'Enter') {
            answer = this.input.value;
        }
        if (answer === null) return;
        event.preventDefault();
        this.kind = null;
        this.input.classList.remove('wanted');
        this.onAnswer(answer);
    }
}
